// The cache database on a disk that fails: a full disk (SQLite's own SQLITE_FULL, or an I/O
// failure whose system error is ENOSPC) lets the program start on a cache in memory, which
// takes no change of the user's until the file has room again; any other I/O failure is told
// as what it is and is not taken for a full disk. The failures are injected through an SQLite
// file layer of the test's own, so no mount is needed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/state_setup.hpp"
#include "commands/registry.hpp"
#include "core/command_error.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "test_app.hpp"

namespace kav {
namespace {

// Wraps the system's file layer; while `failing_errno` is set, every write, truncation and
// shared-memory mapping fails with SQLite's I/O error and that system error behind it.
std::atomic<int> failing_errno{0};
sqlite3_vfs* real_vfs = nullptr;

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;  // follows this header in the same block
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), p, n, o); }
int shim_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  if (failing_errno.load() != 0) return SQLITE_IOERR_WRITE;
  return real_of(f)->pMethods->xWrite(real_of(f), p, n, o);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 n) {
  if (failing_errno.load() != 0) return SQLITE_IOERR_TRUNCATE;
  return real_of(f)->pMethods->xTruncate(real_of(f), n);
}
int shim_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int shim_size(sqlite3_file* f, sqlite3_int64* n) { return real_of(f)->pMethods->xFileSize(real_of(f), n); }
int shim_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int shim_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int shim_check(sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int shim_control(sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int shim_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  if (failing_errno.load() != 0) return SQLITE_IOERR_SHMSIZE;
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, p);
}
int shim_shm_lock(sqlite3_file* f, int o, int n, int flags) { return real_of(f)->pMethods->xShmLock(real_of(f), o, n, flags); }
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }

const sqlite3_io_methods kShimMethods = {
    2,          shim_close,   shim_read,   shim_write,   shim_truncate,   shim_sync,       shim_size,
    shim_lock,  shim_unlock,  shim_check,  shim_control, shim_sector,     shim_device,     shim_shm_map,
    shim_shm_lock, shim_shm_barrier, shim_shm_unmap, nullptr, nullptr};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  const int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out);
  shim->base.pMethods = shim->real->pMethods != nullptr ? &kShimMethods : nullptr;
  return rc;
}
int shim_delete(sqlite3_vfs*, const char* n, int sync) { return real_vfs->xDelete(real_vfs, n, sync); }
int shim_access(sqlite3_vfs*, const char* n, int flags, int* r) { return real_vfs->xAccess(real_vfs, n, flags, r); }
int shim_full(sqlite3_vfs*, const char* n, int size, char* out) { return real_vfs->xFullPathname(real_vfs, n, size, out); }
int shim_random(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int shim_sleep(sqlite3_vfs*, int us) { return real_vfs->xSleep(real_vfs, us); }
int shim_time(sqlite3_vfs*, double* t) { return real_vfs->xCurrentTime(real_vfs, t); }
int shim_last_error(sqlite3_vfs*, int, char*) {
  const int e = failing_errno.load();
  return e != 0 ? e : errno;
}
int shim_time64(sqlite3_vfs*, sqlite3_int64* t) { return real_vfs->xCurrentTimeInt64(real_vfs, t); }

sqlite3_vfs shim_vfs = {};

// Becomes the default file layer for this test program.
void install_shim() {
  if (real_vfs != nullptr) return;
  real_vfs = sqlite3_vfs_find(nullptr);
  shim_vfs.iVersion = 2;
  shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_vfs->szOsFile;
  shim_vfs.mxPathname = real_vfs->mxPathname;
  shim_vfs.zName = "kav-test-failing";
  shim_vfs.xOpen = shim_open;
  shim_vfs.xDelete = shim_delete;
  shim_vfs.xAccess = shim_access;
  shim_vfs.xFullPathname = shim_full;
  shim_vfs.xRandomness = shim_random;
  shim_vfs.xSleep = shim_sleep;
  shim_vfs.xCurrentTime = shim_time;
  shim_vfs.xGetLastError = shim_last_error;
  shim_vfs.xCurrentTimeInt64 = shim_time64;
  ASSERT_EQ(sqlite3_vfs_register(&shim_vfs, 1), SQLITE_OK);
}

struct FailingDisk {
  explicit FailingDisk(int err) { failing_errno = err; }
  ~FailingDisk() { failing_errno = 0; }
};

class DiskFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    install_shim();
    // A cache made while the disk was sound, with the user's own organisation in it.
    Dispatcher d(app.state);
    register_all_commands(d);
    ASSERT_TRUE(d.call("toggle_pinned_session", {{"sessionId", "antes"}}).ok);
    app.state.db.reset();
  }
  void TearDown() override { failing_errno = 0; }

  // The state as the next start builds it; `full` says whether it went on without the disk.
  AppState start(bool& full) {
    full = false;
    return build_app_state(app.services, std::nullopt, &full);
  }

  test::TestApp app;
};

TEST_F(DiskFailure, AFullDiskStartsOnACacheThatTakesNoChangeUntilTheFileHasRoom) {
  bool full = false;
  AppState state;
  {
    FailingDisk disk(ENOSPC);
    state = start(full);
  }
  ASSERT_TRUE(full) << "a shared-memory file with no room is a full disk";
  EXPECT_FALSE(state.db->stands_in_for().empty());
  Dispatcher d(state);
  register_all_commands(d);
  {
    FailingDisk disk(ENOSPC);
    // A pin in memory only would show as kept and be gone at the next start.
    Reply r = d.call("toggle_pinned_session", {{"sessionId", "s1"}});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(is_disk_full_text(r.value.value("message", ""))) << r.value.dump();
  }
  // Room again: the file comes back with what it held, and the change goes into it.
  Reply r = d.call("toggle_pinned_session", {{"sessionId", "s1"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(state.db->stands_in_for().empty());
  Json tags = d.call("get_tags_state", Json::object()).value;
  EXPECT_EQ(tags["pinned_session_ids"], Json::array({"antes", "s1"})) << tags.dump();
  state.db.reset();
  bool again = false;
  AppState next = start(again);
  EXPECT_FALSE(again);
  Dispatcher d2(next);
  register_all_commands(d2);
  EXPECT_EQ(d2.call("get_tags_state", Json::object()).value["pinned_session_ids"], Json::array({"antes", "s1"}));
}

TEST_F(DiskFailure, AnotherIoFailureIsToldAsWhatItIsAndNotAsAFullDisk) {
  bool full = false;
  FailingDisk disk(EIO);
  try {
    (void)start(full);
    ADD_FAILURE() << "a failing disk is no full one: the cache cannot be opened";
  } catch (const CommandError& e) {
    const std::string text = e.message();
    EXPECT_FALSE(is_disk_full_text(text)) << text;
    EXPECT_NE(text.find("disk I/O error"), std::string::npos) << text;
    EXPECT_NE(text.find("(os error 5)"), std::string::npos) << text;
  }
  EXPECT_FALSE(full);
}

// The words the page and the start read as a full disk, and the ones they do not.
TEST(DiskFullText, OnlyAFullDiskReadsAsOne) {
  struct Case {
    const char* text;
    bool full;
  } cases[] = {
      {"sqlite: database or disk is full", true},
      {"failed to persist config: /d/kav-config.json: No space left on device (os error 28)", true},
      {"failed to persist config: /d/kav-config.json: Kein Platz mehr auf dem Gerät (os error 28)", true},
      {"sqlite schema: database or disk is full (disk I/O error, os error 28)", true},
      {"sqlite schema: disk I/O error", false},
      {"sqlite schema: disk I/O error: Input/output error (os error 5)", false},
      {"failed to persist config: /d/kav-config.json: Read-only file system (os error 30)", false},
      {"sqlite: database is locked", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_disk_full_text(c.text), c.full) << c.text;
}

}  // namespace
}  // namespace kav
