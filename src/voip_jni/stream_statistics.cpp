#include "voip_jni/stream_statistics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int kActionLogLines = 8;

MediaPath media_path(pj_status_t (*getter)(std::span<char>, tl_call_transport_kind*)) {
    MediaPath path;
    if (getter(path.address, &path.kind) == PJ_SUCCESS) return path;
    set_text(path.address, "none");
    path.kind = TL_CALL_TRANSPORT_NONE;
    return path;
}

const char* kind_name(tl_call_transport_kind kind) {
    switch (kind) {
        case TL_CALL_TRANSPORT_P2P: return "peer";
        case TL_CALL_TRANSPORT_UDP_RELAY: return "udp relay";
        case TL_CALL_TRANSPORT_TCP_RELAY: return "tcp relay";
        default: return "none";
    }
}

// Writes to the front of `room`, terminated, and leaves it at the terminator.
[[gnu::format(printf, 2, 3)]] void append(std::span<char>& room, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(room.data(), room.size(), format, args);
    va_end(args);
    room = room.subspan(std::min<size_t>(std::max(length, 0), room.size() - 1));
}

void append_traffic(std::span<char>& room) {
    pjmedia_rtcp_stat stat{};
    if (tl_call_update_stream_stats(&stat) != PJ_SUCCESS) stat = {};
    const auto seconds =
        static_cast<double>(pj_gettimeofday().total_msec() - stat.start.total_msec()) / 1000;
    AppendTrafficTable(room, stat, seconds, media_path(tl_call_get_remote_media_dest),
                       media_path(tl_call_get_remote_media_src));
}

}  // namespace

void AppendTrafficRow(std::span<char>& room, const char* title,
                      const pjmedia_rtcp_stream_stat& stat, double seconds) {
    const double kbps = seconds > 0 ? stat.bytes * 8.0 / 1000 / seconds : 0;
    append(room, "%-3s %7.2f %7d %7d %7.1f %7.1f\n", title, stat.bytes / 1024.0,
           static_cast<int>(stat.pkt), static_cast<int>(stat.loss), stat.jitter.mean / 1000.0,
           kbps);
}

void AppendTrafficTable(std::span<char>& room, const pjmedia_rtcp_stat& stat, double seconds,
                        const MediaPath& to, const MediaPath& from) {
    append(room, "          KB      pkts    lost   jitter   kbps\n");
    AppendTrafficRow(room, "Tx:", stat.tx, seconds);
    AppendTrafficRow(room, "Rx:", stat.rx, seconds);
    append(room, "%-10s\t%4.1fms\n", "RTT delay:", stat.rtt.last / 1000.0);
    append(room, "T: %s (%s)\n", to.address.data(), kind_name(to.kind));
    append(room, "F: %s (%s)\n", from.address.data(), kind_name(from.kind));
}

LocalRef<jstring> FormatStreamStatistics(JNIEnv* env) {
    std::array<char, 2048> text{};
    std::span<char> room = text;
    if (tl_call_get_state() == TL_CALL_STATE_CALL_ACTIVE) append_traffic(room);
    tl_call_dump_action_log(room, kActionLogLines);
    return new_java_string(env, text_of(text));
}
