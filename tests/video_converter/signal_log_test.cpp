#include "video_converter/signal_log.h"

#include <gmock/gmock.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <future>

#include "runtime/crash_guard.h"
#include "runtime/fatal_signals.h"
#include "tests/support/scratch_folder.h"

namespace {

using testing::KilledBySignal;

volatile sig_atomic_t earlier_handler_calls = 0;

void earlier_handler(int) {
    earlier_handler_calls = earlier_handler_calls + 1;
}

void fault() {
    void* page = mmap(nullptr, 1, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

class SignalLog : public testing::Test {
public:
    SignalLog() {
        const rlimit no_core_files{};
        setrlimit(RLIMIT_CORE, &no_core_files);
    }

    void start_over(int signal, void (*action)(int)) const {
        UnregisterSignalLog();
        std::signal(signal, action);
        ASSERT_TRUE(SetSignalLogPath(path));
        RegisterSignalLog();
    }

    // The signal in the record, which is removed; 0 when there is none.
    int take_record() const {
        if (!std::filesystem::exists(path)) return 0;
        const std::string line = test::read_file(path);
        std::filesystem::remove(path);
        EXPECT_THAT(line, testing::MatchesRegex("time=[0-9]+ signal=[0-9]+\n"));
        EXPECT_NEAR(std::stod(line.substr(5)), static_cast<double>(std::time(nullptr)), 600);
        return std::stoi(line.substr(line.rfind('=') + 1));
    }

    test::ScratchFolder folder;
    std::string path = folder / "signal.log";
};

TEST_F(SignalLog, RecordsTheLastSignalAndCallsTheEarlierHandlerOnce) {
    for (const int signal : crash_guard_signals) {
        start_over(signal, earlier_handler);
        RegisterSignalLog();
        test::write_file(path, "a longer record, from an earlier run of the app\n");
        earlier_handler_calls = 0;
        raise(signal);
        EXPECT_EQ(take_record(), signal);
        EXPECT_EQ(earlier_handler_calls, 1);
    }
}

TEST_F(SignalLog, StillChainsWithAPathItCannotUse) {
    start_over(SIGTRAP, earlier_handler);
    for (const std::string& unusable : {std::string(), folder / "missing/file"}) {
        ASSERT_TRUE(SetSignalLogPath(unusable));
        raise(SIGTRAP);
    }
    EXPECT_EQ(take_record(), 0);
    EXPECT_EQ(earlier_handler_calls, 2);

    // Cut to fit, either would name another file.
    const std::string other = folder / "other.log";
    const std::string longest = std::string(kMaxSignalLogPathBytes - other.size(), '/') + other;
    ASSERT_TRUE(SetSignalLogPath(path));
    for (const std::string& refused : {longest + 'x', other + '\0' + ".log"}) {
        EXPECT_FALSE(SetSignalLogPath(refused));
        raise(SIGTRAP);
        EXPECT_EQ(take_record(), SIGTRAP) << "the path before stays in force";
        EXPECT_FALSE(std::filesystem::exists(other));
    }
    ASSERT_TRUE(SetSignalLogPath(longest));
    raise(SIGTRAP);
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(SignalLog, LeavesASignalItsUsualEffect) {
    for (const auto action : {SIG_DFL, SIG_IGN}) {
        EXPECT_EXIT((start_over(SIGSEGV, action), fault()), KilledBySignal(SIGSEGV), "");
        EXPECT_EQ(take_record(), SIGSEGV);
    }
    const auto crash_reporter = [](int) { _exit(42); };
    EXPECT_EXIT((start_over(SIGSEGV, crash_reporter), fault()), testing::ExitedWithCode(42), "");
    EXPECT_EQ(take_record(), SIGSEGV);
    EXPECT_EXIT((start_over(SIGTRAP, SIG_DFL), raise(SIGTRAP)), KilledBySignal(SIGTRAP), "");
    EXPECT_EQ(take_record(), SIGTRAP);

    start_over(SIGTRAP, SIG_IGN);
    raise(SIGTRAP);
    EXPECT_EQ(take_record(), SIGTRAP);
}

// Another thread, which stays inside the crash guard until it is told to fault.
class GuardedThread {
public:
    GuardedThread() { armed_.get_future().wait(); }

    bool survives_a_fault() {
        order_.set_value();
        return outcome_.get();
    }

private:
    bool run() {
        crash_guard_arm();
        armed_.set_value();
        order_.get_future().wait();
        if (sigsetjmp(crash_guard_jump_buffer(), 1) == 0) {
            fault();
            return false;
        }
        crash_guard_disarm();
        return true;
    }

    std::promise<void> armed_;
    std::promise<void> order_;
    std::future<bool> outcome_ = std::async(std::launch::async, &GuardedThread::run, this);
};

TEST_F(SignalLog, ComesAndGoesWhileAnotherThreadIsGuarded) {
    std::signal(SIGSEGV, SIG_DFL);
    std::signal(SIGTRAP, earlier_handler);
    ASSERT_TRUE(SetSignalLogPath(path));

    GuardedThread under_the_log;
    RegisterSignalLog();
    EXPECT_TRUE(under_the_log.survives_a_fault());
    EXPECT_EQ(take_record(), SIGSEGV);
    raise(SIGTRAP);
    EXPECT_EQ(take_record(), SIGTRAP) << "the guard has gone, the log has stayed";
    EXPECT_EQ(earlier_handler_calls, 1);

    EXPECT_TRUE(GuardedThread().survives_a_fault());
    EXPECT_EQ(take_record(), SIGSEGV);

    GuardedThread over_the_log;
    UnregisterSignalLog();
    EXPECT_TRUE(over_the_log.survives_a_fault());
    EXPECT_EQ(take_record(), 0);
    EXPECT_EQ(std::signal(SIGSEGV, SIG_DFL), SIG_DFL);
    EXPECT_EQ(std::signal(SIGTRAP, SIG_DFL), earlier_handler);
}

}  // namespace
