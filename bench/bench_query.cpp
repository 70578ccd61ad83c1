// Single-cell queries on the bundled Landsat sample: the fast descent (rank directory over T)
// against the plain descent (rank scanned from word 0) and against reading the raw band stack
// held in memory, at the same one million random positions. Snapshot bands are built with
// k 2 and k 4; a band stored against its snapshot (delta 2) is queried through get_cell_t.
// After the runs the ratios are printed. Two breakdown runs show where a fast query's time goes:
// the walk through T alone, and the descent over decoded (uncompressed) lists.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tree/band_reader.h"
#include "tree/cell_query.h"
#include "tree_engine/fast_query.h"
#include "tree/snapshot_build.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

constexpr uint32_t NZ = 6;
constexpr uint32_t NY = 352;
constexpr uint32_t NX = 349;
constexpr uint32_t QUERIES = 1000000;

// Discards what the builders print while the fixture is made.
class quiet_stdout {
 public:
  quiet_stdout() {
    fflush(stdout);
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~quiet_stdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// One band encoded in memory: its T (with spare word), its Lmax as a DACs list, and its tree.
struct encoded_band {
  std::vector<int32_t> lmax_plain;  // the same list decoded, for the in-memory reference run
  band_tree plain_tree{};
  band_tree t_only_tree{};
  std::vector<uint32_t> T;
  uint32_t t_size = 0;
  std::vector<uint32_t> eqB;
  FTRep* lmax = nullptr;
  band_tree tree{};
  band_tree portable_tree{};  // the same descent with the portable bit count
  band_tree tabled_tree{};    // the same with a fixed-level table
  band_tree joint_tree{};     // a band against a snapshot: the same with its joint tree
};

void keep_slot(kdata* kd, uint32_t slot, bool with_eqB, encoded_band* out) {
  out->t_size = kd->t_size[slot];
  out->T.assign(kd->T_packed[slot], kd->T_packed[slot] + kd->bitmap_words);
  if (with_eqB) out->eqB.assign(kd->eqB_packed[slot], kd->eqB_packed[slot] + kd->bitmap_words);
  std::vector<uint32_t> list(kd->lmax[slot], kd->lmax[slot] + kd->lmax_len[slot]);
  out->lmax = createFT(list.data(), static_cast<uint32_t>(list.size()));
  create_band_tree(&out->tree, out->T.data(), out->t_size, with_eqB ? out->eqB.data() : nullptr, out->lmax, nullptr, 0);
  out->lmax_plain.assign(kd->lmax[slot], kd->lmax[slot] + kd->lmax_len[slot]);
  create_band_tree(&out->t_only_tree, out->T.data(), out->t_size, nullptr, nullptr, nullptr, 0);
  create_band_tree(&out->plain_tree, out->T.data(), out->t_size, with_eqB ? out->eqB.data() : nullptr, nullptr,
                   out->lmax_plain.data(), kd->lmax_len[slot]);
  create_band_tree(&out->portable_tree, out->T.data(), out->t_size, with_eqB ? out->eqB.data() : nullptr, out->lmax,
                   nullptr, 0);
  out->portable_tree.hw_popcount = 0;
  create_band_tree(&out->tabled_tree, out->T.data(), out->t_size, with_eqB ? out->eqB.data() : nullptr, out->lmax,
                   nullptr, 0);
  create_band_tree(&out->joint_tree, out->T.data(), out->t_size, with_eqB ? out->eqB.data() : nullptr, out->lmax,
                   nullptr, 0);
}

// Tables for the snapshots, then for band 1 against band 0's snapshot.
void add_tables(uint32_t k_val, uint32_t nx_new, encoded_band* snapshots, encoded_band* band1) {
  for (uint32_t b = 0; b < NZ; b++) add_band_level_table(&snapshots[b].tabled_tree, k_val, nx_new, NX, NY, nullptr);
  add_band_level_table(&band1->tabled_tree, k_val, nx_new, NX, NY, &snapshots[0].tabled_tree);
  if (add_joint_tree(&band1->joint_tree, k_val, nx_new, NX, NY, &snapshots[0].tabled_tree) != 0) abort();
}

// The raster, a structure of every band as a snapshot for one k, and band 1 against band 0.
struct fixture {
  uint32_t k_val = 0;
  uint32_t nx_new = 0;
  kdata kd{};
  std::vector<uint16_t> raw;  // band-sequential host-order samples
  encoded_band snapshots[NZ];
  encoded_band band1_against_0;
  std::vector<uint32_t> x, y, z;
};

std::string sample_path() { return std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16"; }

std::unique_ptr<fixture> make_fixture(uint16_t k_val) {
  auto f = std::make_unique<fixture>();
  f->k_val = k_val;
  char dir_template[] = "/tmp/vexil_bench_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr || chdir(dir) != 0 || mkdir("data5", 0755) != 0) abort();

  kdata& kd = f->kd;
  working_state_params params;
  memset(&params, 0, sizeof params);
  params.nx = NX;
  params.ny = NY;
  params.nz = NZ;
  params.data_type = 2;
  params.k_val = k_val;
  params.tau = 2;
  params.encoder_type = DACS;
  const std::string path = sample_path();
  std::vector<uint16_t> scratch(static_cast<size_t>(NX) * NY);
  std::vector<std::vector<int32_t>> squares;
  {
    quiet_stdout quiet;
    if (setup_working_state(&kd, &params, nullptr, nullptr) != 0) abort();
    f->nx_new = kd.nx_new;
    squares.assign(NZ, std::vector<int32_t>(static_cast<size_t>(kd.nx_new) * kd.nx_new));
    for (uint32_t b = 0; b < NZ; b++) {
      read_input(&kd, static_cast<int32_t>(b), path.c_str(), scratch.data(), squares[b].data(), NX, NY, 1, 1);
      build_snapshot_raster(&kd, squares[b].data(), 0, b);
      keep_slot(&kd, 0, false, &f->snapshots[b]);
    }
    build_snapshot_raster(&kd, squares[0].data(), 0, 0);
    build_non_snapshot_raster(&kd, squares[0].data(), squares[1].data(), 1, 1);
    keep_slot(&kd, 1, true, &f->band1_against_0);
  }
  add_tables(k_val, f->nx_new, f->snapshots, &f->band1_against_0);
  // The lists are kept in memory; the files the builders wrote are not needed.
  if (chdir("/tmp") != 0) abort();
  std::filesystem::remove_all(dir);
  f->raw.resize(static_cast<size_t>(NZ) * NY * NX);
  for (uint32_t b = 0; b < NZ; b++) {
    for (uint32_t r = 0; r < NY; r++) {
      for (uint32_t c = 0; c < NX; c++) {
        f->raw[(static_cast<size_t>(b) * NY + r) * NX + c] =
            static_cast<uint16_t>(squares[b][static_cast<size_t>(r) * f->nx_new + c]);
      }
    }
  }
  std::mt19937 gen(12345);
  for (uint32_t i = 0; i < QUERIES; i++) {
    f->x.push_back(gen() % NX);
    f->y.push_back(gen() % NY);
    f->z.push_back(gen() % NZ);
  }
  return f;
}

fixture& fixture_for(uint16_t k_val) {
  static std::map<uint16_t, std::unique_ptr<fixture>> fixtures;
  auto& slot = fixtures[k_val];
  if (!slot) slot = make_fixture(k_val);
  return *slot;
}

// Each benchmark answers all one million positions per iteration and reports ns per query.
template <typename Query>
void run_queries(benchmark::State& state, const fixture& f, Query query) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < QUERIES; i++) sum += static_cast<uint32_t>(query(i));
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_query"] = benchmark::Counter(static_cast<double>(state.iterations()) * QUERIES,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)f;
}

void BM_raw_stack(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return static_cast<int32_t>(f.raw[(static_cast<size_t>(f.z[i]) * NY + f.y[i]) * NX + f.x[i]]);
  });
}

void BM_snapshot_fast(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_s(f.k_val, &f.snapshots[f.z[i]].tree, f.nx_new, f.y[i], f.x[i]);
  });
}

// The fast descent started at the fixed-level table.
void BM_snapshot_table(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_s(f.k_val, &f.snapshots[f.z[i]].tabled_tree, f.nx_new, f.y[i], f.x[i]);
  });
}

// The fast descent from the root with the portable bit count (no popcount instruction).
void BM_snapshot_portable(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_s(f.k_val, &f.snapshots[f.z[i]].portable_tree, f.nx_new, f.y[i], f.x[i]);
  });
}

void BM_against_snapshot_table(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_t(f.k_val, &f.snapshots[0].tabled_tree, &f.band1_against_0.tabled_tree, f.nx_new, f.y[i],
                           f.x[i]);
  });
}

// The same band queried through its joint tree, a tree of its own (with its own table).
void BM_against_snapshot_joint(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_t(f.k_val, &f.snapshots[0].tabled_tree, &f.band1_against_0.joint_tree, f.nx_new, f.y[i],
                           f.x[i]);
  });
}

// The fast descent over decoded in-memory lists: what the descent costs without the DACs reads.
void BM_snapshot_fast_decoded(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_s(f.k_val, &f.snapshots[f.z[i]].plain_tree, f.nx_new, f.y[i], f.x[i]);
  });
}

// The walk through T alone (no list read): the part of a query that the rank directory serves.
void BM_t_only(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_s(f.k_val, &f.snapshots[f.z[i]].t_only_tree, f.nx_new, f.y[i], f.x[i]);
  });
}
BENCHMARK(BM_t_only)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_snapshot_plain(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    const encoded_band& b = f.snapshots[f.z[i]];
    return get_cell_s(&f.kd, DACS, b.T.data(), b.lmax, static_cast<int32_t>(b.t_size), f.nx_new, f.y[i], f.x[i], 0,
                      static_cast<int32_t>(accessFT(b.lmax, 0)), 0, f.z[i]);
  });
}

void BM_against_snapshot_fast(benchmark::State& state) {
  const fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    return fast_get_cell_t(f.k_val, &f.snapshots[0].tree, &f.band1_against_0.tree, f.nx_new, f.y[i], f.x[i]);
  });
}

void BM_against_snapshot_plain(benchmark::State& state) {
  fixture& f = fixture_for(static_cast<uint16_t>(state.range(0)));
  run_queries(state, f, [&](uint32_t i) {
    const encoded_band& s = f.snapshots[0];
    const encoded_band& t = f.band1_against_0;
    return get_cell_t(&f.kd, DACS, f.k_val, s.T.data(), t.T.data(), t.eqB.data(), s.lmax, t.lmax,
                      static_cast<int32_t>(s.t_size), static_cast<int32_t>(t.t_size), f.nx_new, f.y[i], f.x[i], 0, 0,
                      static_cast<int32_t>(accessFT(s.lmax, 0)), static_cast<int32_t>(accessFT(t.lmax, 0)), 0, 1);
  });
}

BENCHMARK(BM_raw_stack)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_fast)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_table)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_portable)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_against_snapshot_table)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_against_snapshot_joint)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_fast_decoded)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_snapshot_plain)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_against_snapshot_fast)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_against_snapshot_plain)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the ns-per-query figure of every run so that the ratios can be printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("ns_per_query");
      if (it == run.counters.end()) continue;
      // Keyed by the name without its "/iterations:N" suffix.
      std::string name = run.benchmark_name();
      const size_t suffix = name.find("/iterations:");
      if (suffix != std::string::npos) name.erase(suffix);
      ns_[name] = it->second.value * 1e9;  // the counter holds seconds per query
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const double raw = ns("BM_raw_stack/2");
    const double fast2 = ns("BM_snapshot_fast/2"), plain2 = ns("BM_snapshot_plain/2");
    const double fast4 = ns("BM_snapshot_fast/4"), plain4 = ns("BM_snapshot_plain/4");
    const double fast_t = ns("BM_against_snapshot_fast/2"), plain_t = ns("BM_against_snapshot_plain/2");
    printf(
        "\nns per query: raw %.1f; snapshot k2 fast %.1f, plain %.1f; snapshot k4 fast %.1f, plain %.1f; "
        "against snapshot k2 fast %.1f, plain %.1f\n",
        raw, fast2, plain2, fast4, plain4, fast_t, plain_t);
    printf("plain / fast: snapshot k2 %.1fx, snapshot k4 %.1fx, against snapshot k2 %.1fx\n", plain2 / fast2,
           plain4 / fast4, plain_t / fast_t);
    printf("fast / raw: snapshot k2 %.1fx, snapshot k4 %.1fx, against snapshot k2 %.1fx\n", fast2 / raw, fast4 / raw,
           fast_t / raw);
    const double table2 = ns("BM_snapshot_table/2"), table4 = ns("BM_snapshot_table/4");
    const double table_t = ns("BM_against_snapshot_table/2");
    const double joint2 = ns("BM_against_snapshot_joint/2"), joint4 = ns("BM_against_snapshot_joint/4");
    const double table_t4 = ns("BM_against_snapshot_table/4");
    const double portable2 = ns("BM_snapshot_portable/2"), portable4 = ns("BM_snapshot_portable/4");
    printf(
        "fixed-level table: snapshot k2 %.1f ns (%.2fx faster), snapshot k4 %.1f ns (%.2fx), against k2 %.1f ns "
        "(%.2fx)\n",
        table2, fast2 / table2, table4, fast4 / table4, table_t, fast_t / table_t);
    printf(
        "joint tree against the joint descent from the table: against k2 %.1f ns (%.2fx faster), k4 %.1f ns (%.2fx)\n",
        joint2, table_t / joint2, joint4, table_t4 / joint4);
    printf("popcount instruction against the portable count: snapshot k2 %.2fx, k4 %.2fx faster\n", portable2 / fast2,
           portable4 / fast4);
  }

 private:
  double ns(const char* name) const {
    const auto it = ns_.find(name);
    return it == ns_.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
