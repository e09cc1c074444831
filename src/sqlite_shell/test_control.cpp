// The command .testctrl, a way into sqlite3_test_control.
//
// That function takes variable arguments, and SQLite gives the numbers of retired operations to new
// ones. So an operation is only called in a version that is known to read its arguments as meant.

#include <climits>

#include "sqlite_shell/meta_commands.h"

namespace {

enum class Takes { kNothing, kInt, kDatabaseAndInt, kUnsupported };

struct Operation {
    std::string_view name;
    int number;
    Takes takes = Takes::kUnsupported;
    int last_version = INT_MAX;
};

constexpr int kFirstNumber = 5;
constexpr int kLastNumber = 19;
constexpr int kLastVersionBeforeReuse = 3'040'999;

constexpr Operation kOperations[] = {
    {"prng_save", 5, Takes::kNothing},
    {"prng_restore", 6, Takes::kNothing},
    {"prng_reset", 7, Takes::kNothing, kLastVersionBeforeReuse},
    {"bitvec_test", 8},
    {"fault_install", 9},
    {"benign_malloc_hooks", 10},
    {"pending_byte", 11},
    {"assert", 12, Takes::kInt},
    {"always", 13, Takes::kInt},
    {"reserve", 14, Takes::kDatabaseAndInt, kLastVersionBeforeReuse},
    {"optimizations", 15, Takes::kDatabaseAndInt},
    {"iskeyword", 16},
    {"scratchmalloc", 17},
};

int number_of(const std::string& option) {
    const Operation* match = nullptr;
    for (const Operation& operation : kOperations) {
        if (!operation.name.starts_with(option)) continue;
        if (match) {
            shell_fail("ambiguous option name: \"%s\"\n", option.c_str());
            return shell_parse_int(option);
        }
        match = &operation;
    }
    return match ? match->number : shell_parse_int(option);
}

Takes arguments_of(int number) {
    const int version = sqlite_api.sqlite3_libversion_number();
    for (const Operation& operation : kOperations) {
        if (operation.number == number && version <= operation.last_version) return operation.takes;
    }
    return Takes::kUnsupported;
}

int call(int number, Takes takes, sqlite3* db, const std::string& value) {
    const auto& control = sqlite_api.sqlite3_test_control;
    switch (takes) {
        case Takes::kInt: return control(number, shell_parse_int(value));
        case Takes::kDatabaseAndInt: return control(number, db, shell_parse_int(value, 0));
        default: return control(number);
    }
}

}  // namespace

int shell_command_testctrl(SqliteShellState& state, ShellArguments args) {
    const char* option = args[0].c_str();
    const int number = number_of(args[0]);
    const Takes takes = arguments_of(number);

    if (number < kFirstNumber || number > kLastNumber) {
        shell_fail("Error: invalid testctrl option: %s\n", option);
    } else if (takes == Takes::kUnsupported) {
        shell_fail("Error: CLI support for testctrl %s not implemented\n", option);
    } else if (takes == Takes::kNothing && args.size() != 1) {
        shell_fail("Error: testctrl %s takes no options\n", option);
    } else if (takes != Takes::kNothing && args.size() != 2) {
        shell_fail("Error: testctrl %s takes a single int option\n", option);
    } else {
        const int result = call(number, takes, state.db.get(), args.back());
        std::fprintf(state.display.out, "%d (0x%08x)\n", result, static_cast<unsigned>(result));
    }
    return kShellDone;
}
