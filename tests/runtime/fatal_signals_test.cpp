#include "runtime/fatal_signals.h"

#include <gmock/gmock.h>

#include <string>

namespace {

FatalSignalLayer layers[2];
char calls[8];
size_t call_count;

template <int kIndex>
void handler(int signal, siginfo_t* info, void* context) {
    calls[call_count++] = layers[kIndex].is_covered() ? 'a' + kIndex : 'A' + kIndex;
    layers[kIndex].call_previous(signal, info, context);
}

// Who hears a signal, in order. A capital is a layer that knows it is the topmost.
std::string handlers_called() {
    call_count = 0;
    raise(SIGSTKFLT);
    return {calls, call_count};
}

TEST(FatalSignalLayer, LeavesNoStaleHandlerInWhicheverOrderLayersGo) {
    signal(SIGSTKFLT, [](int) { calls[call_count++] = '0'; });
    for (const int first_to_go : {0, 1}) {
        ASSERT_TRUE(layers[0].install(handler<0>, 0));
        ASSERT_TRUE(layers[1].install(handler<1>, 0));
        ASSERT_TRUE(layers[0].install(handler<0>, 0));
        EXPECT_EQ(handlers_called(), "Ba0");

        layers[first_to_go].remove();
        layers[first_to_go].remove();
        EXPECT_EQ(handlers_called(), first_to_go == 0 ? "B0" : "A0");

        layers[1 - first_to_go].remove();
        EXPECT_EQ(handlers_called(), "0");
    }
}

// As when one thread unregisters the signal log while it records a guarded fault of another.
TEST(FatalSignalLayer, AHandlerThatIsRunningWhenItsLayerGoesStillKnowsItWasCalledFromAbove) {
    signal(SIGSTKFLT, SIG_DFL);
    const auto leaves_midway = [](int signal, siginfo_t* info, void* context) {
        layers[0].remove();
        handler<0>(signal, info, context);
    };
    ASSERT_TRUE(layers[0].install(leaves_midway, 0));
    ASSERT_TRUE(layers[1].install(handler<1>, 0));
    EXPECT_EQ(handlers_called(), "Ba");

    layers[1].remove();
    ASSERT_TRUE(layers[0].install(handler<0>, 0));
    EXPECT_EQ(handlers_called(), "A");
    layers[0].remove();
}

}  // namespace
