// Allocation failures of the library under a limited address space. Each case runs in a forked
// child whose RLIMIT_AS leaves only a little room above what the child maps already; the child
// sends the call's status and message back through a pipe. Every case must end the child by a
// normal exit with VEXIL_ERROR_MEMORY and a message saying so, never by a signal or an exit of
// the library's own. The vx and Python cases are in tests/vx/vx_memory_test.cpp and
// python/tests/test_memory.py.
//
// ASan reserves terabytes of shadow memory at start, so no address-space limit can be set under
// it: the cases are skipped in sanitizer builds (VEXIL_SANITIZE, seen as __SANITIZE_ADDRESS__).
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vexil/build.h"
#include "vexil/query.h"

#include "support/sanitizer.h"

namespace {

namespace fs = std::filesystem;

// The raster of the fixture: noise, so that its structures are several times the headroom.
constexpr uint32_t NX = 1024, NY = 1024, NZ = 3;
// What the child may map beyond what it maps when the limit is set: a small part of what any
// case needs.
constexpr size_t HEADROOM = 2u << 20;

size_t mapped_bytes() {
  unsigned long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct outcome {
  bool exited = false;  // the child ended by exit, not by a signal
  int exit_code = -1;
  int status = -1;  // the call's status, as the child sent it
  std::string message;
};

// Forks; the child runs `before` (unlimited), limits its address space to what it maps then plus
// `headroom`, runs `call` and sends back its status and message.
outcome run_limited(const std::function<void()>& before, const std::function<int(vexil_error*)>& call,
                    size_t headroom = HEADROOM) {
  int fds[2];
  if (pipe(fds) != 0) return outcome{};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    before();
    // Free heap pages would otherwise be room the limit does not see.
    malloc_trim(0);
    const rlimit limit = {mapped_bytes() + headroom, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    vexil_error error{};
    const int status = call(&error);
    char reply[sizeof(int) + VEXIL_ERROR_MESSAGE_SIZE];
    std::memcpy(reply, &status, sizeof status);
    std::memcpy(reply + sizeof status, error.message, VEXIL_ERROR_MESSAGE_SIZE);
    const ssize_t written = write(fds[1], reply, sizeof reply);
    _exit(written == static_cast<ssize_t>(sizeof reply) ? 0 : 99);
  }
  close(fds[1]);
  outcome o;
  char reply[sizeof(int) + VEXIL_ERROR_MESSAGE_SIZE] = {0};
  size_t got = 0;
  for (ssize_t n; got < sizeof reply && (n = read(fds[0], reply + got, sizeof reply - got)) > 0;) {
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  o.exited = WIFEXITED(wstatus);
  o.exit_code = o.exited ? WEXITSTATUS(wstatus) : -1;
  if (got == sizeof reply) {
    std::memcpy(&o.status, reply, sizeof o.status);
    reply[sizeof reply - 1] = '\0';
    o.message = reply + sizeof(int);
  }
  return o;
}

// The raster, and a structure of it in each layout, made once for every case.
struct fixture {
  std::vector<uint16_t> samples;
  fs::path dir;
  std::string tree, compact;

  fixture() {
    samples.resize(static_cast<size_t>(NX) * NY * NZ);
    std::mt19937 random(7);
    for (uint16_t& s : samples) s = static_cast<uint16_t>(random());
    char name[] = "/tmp/vexil_memory_XXXXXX";
    dir = mkdtemp(name);
    tree = (dir / "tree").string();
    compact = (dir / "raster.vxc").string();
    // Built in a child of its own: the builds' heap and their threads' malloc arenas would stay
    // mapped in this process, and every case's child would find its room in them.
    const pid_t pid = fork();
    if (pid == 0)
      _exit(build(tree, VEXIL_LAYOUT_TREE) == VEXIL_OK && build(compact, VEXIL_LAYOUT_COMPACT) == VEXIL_OK ? 0 : 1);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    built = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  }
  bool built = false;
  ~fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  vexil_raster_view view() const { return {NX, NY, NZ, 0, samples.data()}; }
  int build(const std::string& out, int layout, vexil_error* error = nullptr) const {
    vexil_build_options options;
    vexil_build_options_init(&options);
    options.layout = layout;
    const vexil_raster_view v = view();
    return vexil_build(&v, out.c_str(), &options, error);
  }
};

const fixture& shared_fixture() {
  static const fixture f;
  return f;
}

// Whether both files hold the same bytes (read a block at a time: the child has little room).
bool same_bytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  char ba[4096], bb[4096];
  while (same) {
    const size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
    same = na == nb && std::memcmp(ba, bb, na) == 0;
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

int open_at(const std::string& path, vexil_structure** s, vexil_error* error) {
  vexil_open_options options;
  vexil_open_options_init(&options);
  return vexil_open(path.c_str(), &options, s, error);
}

struct memory_case {
  const char* name;
  // Runs in the child before the limit (reads the fixture, opens what the call reads).
  std::function<void(const fixture&)> before;
  // The call under the limit.
  std::function<int(const fixture&, vexil_error*)> call;
};

// What the child of the window read opened and allocated before the limit (the child ends
// without releasing them).
vexil_structure* opened = nullptr;
std::vector<vexil_value>* window_values = nullptr;

class MemoryLimit : public ::testing::TestWithParam<memory_case> {};

TEST_P(MemoryLimit, EndsWithTheMemoryStatusAndAMessage) {
  if (VEXIL_SHADOW_MEMORY) GTEST_SKIP() << "no address-space limit under a sanitizer";
  const fixture& f = shared_fixture();
  ASSERT_TRUE(f.built);
  const memory_case& c = GetParam();
  const outcome o = run_limited([&] { c.before(f); }, [&](vexil_error* error) { return c.call(f, error); });
  ASSERT_TRUE(o.exited) << "the child was ended by a signal";
  ASSERT_EQ(o.exit_code, 0) << "the child ended inside the library";
  EXPECT_EQ(o.status, VEXIL_ERROR_MEMORY) << o.message;
  EXPECT_NE(o.message.find("memory"), std::string::npos) << o.message;
}

const auto nothing_before = [](const fixture&) {};

// The calls that need several times the headroom: each open and each build of the fixture.
const std::vector<memory_case>& memory_cases() {
  static const std::vector<memory_case> cases = {
      {"OpenTree", nothing_before,
       [](const fixture& f, vexil_error* e) {
         vexil_structure* s = nullptr;
         return open_at(f.tree, &s, e);
       }},
      {"OpenCompact", nothing_before,
       [](const fixture& f, vexil_error* e) {
         vexil_structure* s = nullptr;
         return open_at(f.compact, &s, e);
       }},
      {"BuildTree", nothing_before,
       [](const fixture& f, vexil_error* e) { return f.build((f.dir / "tree_again").string(), VEXIL_LAYOUT_TREE, e); }},
      {"BuildCompact", nothing_before,
       [](const fixture& f, vexil_error* e) {
         // Built with as many threads as start under the limit, down to the calling thread
         // alone: the file must be the fixture's, byte for byte (-2 when it is not).
         const std::string again = (f.dir / "again.vxc").string();
         const int status = f.build(again, VEXIL_LAYOUT_COMPACT, e);
         if (status != VEXIL_OK) return status;
         return same_bytes(again, f.compact) ? VEXIL_OK : -2;
       }},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryLimit, ::testing::ValuesIn(memory_cases()),
                         [](const ::testing::TestParamInfo<memory_case>& c) { return std::string(c.param.name); });

// The same calls with more and more room, so that memory runs out at every depth of the open and
// the builds (the loader's tables, the lists, the directories, the trees, the file): whatever
// the depth, the call answers or says VEXIL_ERROR_MEMORY, and the child always exits.
TEST(MemoryLimitSweep, RunsOutAtEveryDepthWithoutASignal) {
  if (VEXIL_SHADOW_MEMORY) GTEST_SKIP() << "no address-space limit under a sanitizer";
  const fixture& f = shared_fixture();
  ASSERT_TRUE(f.built);
  for (const memory_case& c : memory_cases()) {
    bool answered = false;
    for (size_t headroom = 256u << 10; headroom <= (size_t{1} << 30); headroom += headroom / 2) {
      const outcome o =
          run_limited([&] { c.before(f); }, [&](vexil_error* error) { return c.call(f, error); }, headroom);
      ASSERT_TRUE(o.exited) << c.name << " with " << headroom << " bytes to spare: ended by a signal";
      ASSERT_EQ(o.exit_code, 0) << c.name << " with " << headroom << " bytes to spare";
      if (o.status == VEXIL_OK) {
        answered = true;
        continue;
      }
      EXPECT_EQ(o.status, VEXIL_ERROR_MEMORY) << c.name << " with " << headroom << " bytes to spare: " << o.message;
      EXPECT_NE(o.message.find("memory"), std::string::npos) << c.name << ": " << o.message;
    }
    // The largest room is enough: the sweep has gone past every depth of the call.
    EXPECT_TRUE(answered) << c.name << " never succeeded, even with 1 GB to spare";
  }
}

// A window read allocates nothing of its own (the caller's buffer holds the answer): under the
// same limit the whole raster reads back whole and right.
TEST(MemoryLimitWindow, ReadsTheWholeRasterWithNoRoomToSpare) {
  if (VEXIL_SHADOW_MEMORY) GTEST_SKIP() << "no address-space limit under a sanitizer";
  const fixture& f = shared_fixture();
  ASSERT_TRUE(f.built);
  const outcome o = run_limited(
      [&] {
        vexil_error error{};
        if (open_at(f.tree, &opened, &error) != VEXIL_OK) _exit(98);
        window_values = new std::vector<vexil_value>(static_cast<size_t>(NX) * NY * NZ);
      },
      [&](vexil_error* e) {
        const vexil_window all = {0, 0, NX, NY};
        const int status = vexil_read_window(opened, &all, 0, NZ - 1, window_values->data(), window_values->size(), e);
        // The answer is checked in the child; a wrong cell turns the status into its own code.
        for (size_t i = 0; status == VEXIL_OK && i < f.samples.size(); i++) {
          if ((*window_values)[i] != f.samples[i]) return -1;
        }
        return status;
      });
  ASSERT_TRUE(o.exited) << "the child was ended by a signal";
  ASSERT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.status, VEXIL_OK) << o.message;
}

}  // namespace
