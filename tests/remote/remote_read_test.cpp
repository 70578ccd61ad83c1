// A compact file read over HTTP range requests from a server of range_server.py on 127.0.0.1:
// every query answers as the local file does; open, a cold cell, a warm cell, a spectrum and
// a list of cells cost the requests doc/remote.md gives (the server's log counts them); and a
// server that fails (500, a dropped connection, a stall past the timeout, Range ignored, a
// missing file) gives a retry that succeeds or a clear error in bounded time, never a wrong value.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compact/compact_fixture.h"
#include "remote/server_process.h"
#include "vexil/query.h"

namespace {

using compact_test::content;

struct handle_closer {
  void operator()(vexil_structure* s) const { vexil_close(s); }
};
using handle = std::unique_ptr<vexil_structure, handle_closer>;

handle open_path(const std::string& path, vexil_error* error) {
  vexil_open_options o;
  vexil_open_options_init(&o);
  vexil_structure* s = nullptr;
  vexil_open(path.c_str(), &o, &s, error);
  return handle(s);
}

vexil_position random_cell(std::mt19937* rng) {
  const uint32_t x = (*rng)() % 96, y = (*rng)() % 80, z = (*rng)() % 10;
  return vexil_position{x, y, z};
}

/* Requests in the server's log. */
size_t logged_requests(const remote_test::server_process& server) {
  const std::string log = server.get("_log");
  return log.empty() ? 0 : static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) + 1;
}

class RemoteRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Short timeouts and few retries: a fault costs the tests a second or two at most.
    setenv("VEXIL_HTTP_TIMEOUT", "1", 1);
    setenv("VEXIL_HTTP_CONNECT_TIMEOUT", "1", 1);
    setenv("VEXIL_HTTP_RETRIES", "2", 1);
    scratch_ = new compact_test::scratch_file;
    raster_ = new compact_test::raster(compact_test::make_raster(96, 80, 10, content::MIXED, 3));
    const vexil_raster_view view = raster_->view();
    const vexil_build_options o = compact_test::options_for(8, 8, 4);
    vexil_error e{};
    ASSERT_EQ(compact_build(&view, scratch_->path().c_str(), &o, &e), VEXIL_OK) << e.message;
    FILE* notes = fopen(scratch_->path("notes.txt").c_str(), "w");
    ASSERT_NE(notes, nullptr);
    for (int i = 0; i < 20; i++) fputs("not a raster, only a line of text\n", notes);
    fclose(notes);
    server_ = new remote_test::server_process(scratch_->dir());
    ASSERT_NE(server_->port(), 0) << "the range server did not start";
  }
  static void TearDownTestSuite() {
    delete server_;
    delete raster_;
    delete scratch_;
  }
  void SetUp() override {
    if (server_ == nullptr || server_->port() == 0) GTEST_SKIP() << "no range server";
  }

  static compact_test::scratch_file* scratch_;
  static compact_test::raster* raster_;
  static remote_test::server_process* server_;
};

compact_test::scratch_file* RemoteRead::scratch_ = nullptr;
compact_test::raster* RemoteRead::raster_ = nullptr;
remote_test::server_process* RemoteRead::server_ = nullptr;

TEST_F(RemoteRead, EveryQueryAnswersAsTheLocalFile) {
  vexil_error e{};
  handle local = open_path(scratch_->path(), &e);
  ASSERT_TRUE(local) << e.message;
  handle remote = open_path(server_->url("raster.vxc?token=abc"), &e);
  ASSERT_TRUE(remote) << e.message;
  vexil_info a, b;
  vexil_describe(local.get(), &a);
  vexil_describe(remote.get(), &b);
  EXPECT_EQ(b.nx, a.nx);
  EXPECT_EQ(b.nz, a.nz);
  EXPECT_EQ(b.stored_bytes, a.stored_bytes);
  std::mt19937 rng(11);  // 32-bit: its numbers fit the positions
  std::vector<vexil_position> cells;
  for (int i = 0; i < 300; i++) cells.push_back(random_cell(&rng));
  for (const vexil_position& c : cells) {
    vexil_value v = -1;
    ASSERT_EQ(vexil_read_cell(remote.get(), c.x, c.y, c.z, &v, &e), VEXIL_OK) << e.message;
    ASSERT_EQ(v, raster_->at(c.x, c.y, c.z)) << c.x << " " << c.y << " " << c.z;
  }
  std::vector<vexil_value> got(cells.size()), want(cells.size());
  ASSERT_EQ(vexil_read_cells(remote.get(), cells.data(), cells.size(), got.data(), &e), VEXIL_OK) << e.message;
  ASSERT_EQ(vexil_read_cells(local.get(), cells.data(), cells.size(), want.data(), &e), VEXIL_OK);
  EXPECT_EQ(got, want);
  struct window_case {
    vexil_window w;
    uint32_t z0, z1;
  };
  const window_case windows[] = {{{0, 0, 96, 80}, 0, 9}, {{5, 7, 17, 9}, 2, 7}, {{95, 79, 1, 1}, 9, 9}};
  for (const window_case& c : windows) {
    const size_t n = size_t{c.w.width} * c.w.height * (c.z1 - c.z0 + 1);
    std::vector<vexil_value> r(n), l(n);
    ASSERT_EQ(vexil_read_window(remote.get(), &c.w, c.z0, c.z1, r.data(), n, &e), VEXIL_OK) << e.message;
    ASSERT_EQ(vexil_read_window(local.get(), &c.w, c.z0, c.z1, l.data(), n, &e), VEXIL_OK);
    EXPECT_EQ(r, l) << "window at " << c.w.x0 << ", " << c.w.y0;
    uint64_t count_remote = 0, count_local = 0;
    ASSERT_EQ(vexil_count_range(remote.get(), &c.w, c.z0, c.z1, 100, 40000, &count_remote, &e), VEXIL_OK);
    ASSERT_EQ(vexil_count_range(local.get(), &c.w, c.z0, c.z1, 100, 40000, &count_local, &e), VEXIL_OK);
    EXPECT_EQ(count_remote, count_local);
  }
  for (uint32_t i = 0; i < 5; i++) {
    std::vector<vexil_value> r(10), l(10);
    const uint32_t x = rng() % 96, y = rng() % 80;
    ASSERT_EQ(vexil_read_spectrum(remote.get(), x, y, r.data(), r.size(), &e), VEXIL_OK) << e.message;
    ASSERT_EQ(vexil_read_spectrum(local.get(), x, y, l.data(), l.size(), &e), VEXIL_OK);
    EXPECT_EQ(r, l);
  }
  std::vector<vexil_position> found[2];
  const vexil_window w{10, 3, 40, 50};
  for (int k = 0; k < 2; k++) {
    ASSERT_EQ(vexil_search_range(
                  k == 0 ? remote.get() : local.get(), &w, 1, 8, 0, 300,
                  [](void* u, const vexil_position* p, size_t n) {
                    static_cast<std::vector<vexil_position>*>(u)->insert(
                        static_cast<std::vector<vexil_position>*>(u)->end(), p, p + n);
                    return 0;
                  },
                  &found[k], &e),
              VEXIL_OK);
  }
  ASSERT_EQ(found[0].size(), found[1].size());
  for (size_t i = 0; i < found[0].size(); i++)
    EXPECT_TRUE(found[0][i].x == found[1][i].x && found[0][i].y == found[1][i].y && found[0][i].z == found[1][i].z);
}

TEST_F(RemoteRead, QueriesCostTheRequestsTheDocumentationGives) {
  server_->get("_reset");
  vexil_error e{};
  handle remote = open_path(server_->url("raster.vxc"), &e);
  ASSERT_TRUE(remote) << e.message;
  EXPECT_EQ(logged_requests(*server_), 1u) << "open reads the front in one request";
  vexil_value v = 0;
  ASSERT_EQ(vexil_read_cell(remote.get(), 40, 30, 5, &v, &e), VEXIL_OK) << e.message;
  EXPECT_EQ(logged_requests(*server_), 2u) << "a cold cell: one request";
  ASSERT_EQ(vexil_read_cell(remote.get(), 41, 31, 6, &v, &e), VEXIL_OK);  // the same unit
  EXPECT_EQ(logged_requests(*server_), 2u) << "a warm cell: none";
  std::vector<vexil_value> spectrum(10);
  ASSERT_EQ(vexil_read_spectrum(remote.get(), 70, 60, spectrum.data(), spectrum.size(), &e), VEXIL_OK);
  EXPECT_LE(logged_requests(*server_), 2u + 3) << "a spectrum: one request per layer of bands (10 bands by 4)";
  const size_t before = logged_requests(*server_);
  std::mt19937 rng(5);
  std::vector<vexil_position> cells;
  for (int i = 0; i < 200; i++) cells.push_back(random_cell(&rng));
  std::vector<vexil_value> out(cells.size());
  ASSERT_EQ(vexil_read_cells(remote.get(), cells.data(), cells.size(), out.data(), &e), VEXIL_OK) << e.message;
  // 200 cells over 360 units of a file of a few dozen blocks: merged into a handful of ranges.
  EXPECT_LE(logged_requests(*server_) - before, 8u);
  // The open's request and the cold cell's, one after the other, went over one connection.
  const std::string log = server_->get("_log");
  const auto connection_of = [&log](size_t line) {
    size_t at = 0;
    for (size_t i = 0; i < line; i++) at = log.find('\n', at) + 1;
    return log.substr(log.find("\"connection\"", at), 20);
  };
  EXPECT_EQ(connection_of(0), connection_of(1)) << log;
}

struct fault_case {
  const char* name;
  const char* path;     // below the server's root
  bool opens;           // the open succeeds (its request comes before the fault)
  bool answers;         // the cell read then succeeds, after retries
  const char* message;  // in the error when it does not
};

class RemoteFault : public RemoteRead, public ::testing::WithParamInterface<fault_case> {};

TEST_P(RemoteFault, RetriesOrFailsClearlyInBoundedTime) {
  const fault_case& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  vexil_error e{};
  handle remote = open_path(server_->url(c.path), &e);
  ASSERT_EQ(static_cast<bool>(remote), c.opens) << e.message;
  if (remote) {
    vexil_value v = -1;
    const int status = vexil_read_cell(remote.get(), 50, 40, 7, &v, &e);
    ASSERT_EQ(status == VEXIL_OK, c.answers) << e.message;
    if (status == VEXIL_OK) {
      EXPECT_EQ(v, raster_->at(50, 40, 7));
    } else {
      EXPECT_EQ(status, VEXIL_ERROR_LOAD);
    }
  }
  if (!c.answers) {
    EXPECT_NE(std::string(e.message).find(c.message), std::string::npos) << e.message;
    EXPECT_EQ(std::string(e.message).find("SECRET"), std::string::npos) << e.message;
  }
  // Two retries of a one-second timeout and their pauses, with room to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RemoteFault,
    ::testing::Values(fault_case{"Error500Once", "f-500-1-1/raster.vxc", true, true, ""},
                      fault_case{"DroppedOnce", "f-drop-1-1/raster.vxc", true, true, ""},
                      fault_case{"StalledOnce", "f-stall-1-1/raster.vxc", true, true, ""},
                      fault_case{"DroppedAtOpen", "f-drop-1-0/raster.vxc", true, true, ""},
                      fault_case{"Error500Always", "f-500-9-1/raster.vxc?token=SECRET", true, false, "HTTP status 500"},
                      fault_case{"StalledAlways", "f-stall-9-1/raster.vxc", true, false, "Timeout"},
                      fault_case{"RangeIgnoredAtOpen", "f-norange-9-0/raster.vxc?token=SECRET", false, false,
                                 "does not answer range requests"},
                      fault_case{"RangeIgnoredLater", "f-norange-9-1/raster.vxc", true, false,
                                 "does not answer range requests"},
                      fault_case{"Missing", "missing.vxc?token=SECRET", false, false, "HTTP status 404"},
                      fault_case{"NotCompact", "notes.txt", false, false, "not a compact structure"}),
    [](const ::testing::TestParamInfo<fault_case>& p) { return std::string(p.param.name); });

}  // namespace
