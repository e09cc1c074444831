#include <gtest/gtest.h>

#include "sqlite_shell/sqlite_shell.h"
#include "tests/support/scratch_folder.h"

namespace {

TEST(WithoutTheLibrary, BothCallsSaySoAndTouchNothing) {
    const test::ScratchFolder folder;
    const std::string db = folder / "db";
    const std::string sql = folder / "sql";

    testing::internal::CaptureStderr();
    EXPECT_EQ(sqlite_shell_dump(db.c_str(), sql.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "D/SQLITE_SHELL: Unable to load libsqlite.so\n");
    EXPECT_EQ(sqlite_shell_restore(db.c_str(), sql.c_str()), -1);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
