"""Memory running out in a Python process: vexil.open and s[:, :, :] in a child interpreter whose
address space is limited (RLIMIT_AS) to what it maps once numpy and vexil are loaded, plus a
megabyte. Both raise MemoryError carrying the library's message, and the interpreter lives on to
report it: no signal, no exit from inside the library. Skipped where the library is built with
AddressSanitizer, whose shadow memory cannot live under such a limit."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vexil

from conftest import LAYOUTS, build_or_skip

# Run by the child: limit, then the step, then the outcome on standard output.
CHILD = textwrap.dedent(
    """
    import resource, sys
    import numpy as np
    import vexil

    path, step = sys.argv[1], sys.argv[2]
    s = vexil.open(path) if step == "read" else None
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) for line in status if line.startswith("VmSize")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (1 << 20), resource.RLIM_INFINITY))
    try:
        if step == "open":
            s = vexil.open(path)
        block = s[:, :, :]
    except MemoryError as e:
        print("MemoryError:", e)
        sys.exit(0)
    print("no MemoryError")
    sys.exit(2)
    """
)


def built_with_asan() -> bool:
    native = [m for m in sys.modules if m.startswith("vexil.") and "native" in m]
    path = getattr(sys.modules[native[0]], "__file__", "") if native else ""
    try:
        with open(path, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


@pytest.fixture(scope="module", params=LAYOUTS)
def noise_path(request, tmp_path_factory) -> str:
    """A structure of 4 bands of 1024 x 1024 noise (8 MB of samples) in each layout."""
    a = np.random.default_rng(3).integers(0, 1 << 16, size=(4, 1024, 1024), dtype=np.uint16)
    folder = tmp_path_factory.mktemp("noise")
    out = str(folder / "k2") if request.param == "tree" else str(folder / "noise.vxc")
    build_or_skip(a, out, layout=request.param).close()
    return out


@pytest.mark.parametrize("step", ["open", "read"])
def test_running_out_raises_memory_error(noise_path, step):
    if built_with_asan():
        pytest.skip("no address-space limit under AddressSanitizer")
    child = subprocess.run(
        [sys.executable, "-c", CHILD, noise_path, step],
        capture_output=True,
        text=True,
        timeout=120,
        env=os.environ.copy(),
    )
    assert child.returncode == 0, f"status {child.returncode}\n{child.stdout}{child.stderr}"
    assert child.stdout.startswith("MemoryError:"), child.stdout + child.stderr
