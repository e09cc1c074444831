#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "sqlite_shell/script_reader.h"
#include "sqlite_shell/sqlite_shell.h"
#include "tests/sqlite_shell/test_database.h"
#include "tests/support/scratch_folder.h"

/// What a script did.
struct Outcome {
    int result = 0;
    std::string out;
    std::string errors;

    bool operator==(const Outcome&) const = default;
    friend std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
        return stream << "result " << outcome.result << "\nout:\n"
                      << outcome.out << "errors:\n"
                      << outcome.errors;
    }
};

inline Outcome prints(const std::string& out) {
    return {0, out, ""};
}

inline Outcome fails(const std::string& errors) {
    return {1, "", errors};
}

/// Each test works in a folder of its own, on the database "db" there.
class ShellTest : public testing::Test {
protected:
    struct Case {
        std::string script;
        Outcome outcome;
    };

    ShellTest() {
        std::filesystem::current_path(folder_.path());
        // Once in use, the library refuses the shell's log, whose lines vary with its version.
        sqlite3_initialize();
        sqlite_shell_bind_library();
    }
    ~ShellTest() override { std::filesystem::current_path(previous_folder_); }

    static std::string sql(const std::string& text) { return test::Database{"db"}.run(text); }

    /// Runs a script in a new shell, whose output starts on standard output.
    static Outcome run(const std::string& script, const char* db = "db") {
        test::write_file("script", script);
        const auto state = sqlite_shell_create(db, false);
        state->display.out = stdout;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = shell_read_script(*state, "script");
        shell_bail_on_error = shell_timer_on = false;
        return {result, testing::internal::GetCapturedStdout(),
                testing::internal::GetCapturedStderr()};
    }

    static void expect_all(std::initializer_list<Case> cases, const char* db = ":memory:") {
        for (const Case& each : cases) EXPECT_EQ(run(each.script, db), each.outcome) << each.script;
    }

    static int restore(const std::string& script, const char* db = "db") {
        test::write_file("script", script);
        return sqlite_shell_restore(db, "script");
    }

private:
    std::filesystem::path previous_folder_ = std::filesystem::current_path();
    test::ScratchFolder folder_;
};
