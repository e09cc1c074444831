/*
 * Adapts the Opus library to the endpoint's codec manager through two tables of callbacks, one for
 * the factory and one for the codecs it hands out. A codec goes from alloc_codec to open, then
 * through encode, parse, decode and recover, and at last to close and dealloc_codec. One static
 * factory keeps returned instances on a free list in its own pool, while an allocation brings a
 * second pool for the encoder, splitter and decoder. Registration must come first, and
 * unregistering releases the factory's pool with the instances in it.
 */
#include "media/tl_opus.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "framework/base/log.h"
#include "framework/base/text.h"
#include "framework/media/errors.h"
#include "media/tl_opus_decoder.h"
#include "media/tl_opus_encoder.h"

namespace tl_opus {
namespace {

constexpr size_t kPoolSize = 4000;
constexpr std::string_view kEncodingName = "opus";
constexpr std::array<unsigned, 5> kClockRates = {8000, 12000, 16000, 24000, 48000};

struct Defaults {
    unsigned clock_rate;
    uint32_t avg_bps;
    uint32_t max_bps;
};

/// The first row also serves every rate that has none.
constexpr std::array<Defaults, 4> kDefaults = {{
    {16000, 20000, 32000},
    {8000, 12000, 16000},
    {24000, 30000, 30000},
    {48000, 40000, 40000},
}};

// Enumeration shows less than test_alloc accepts: a request for 48000 passes there though it has
// no row here.
constexpr std::array<pjmedia_codec_info, 2> kListedCodecs = {{
    {PJMEDIA_TYPE_AUDIO, 120, kEncodingName, 16000, 1},
    {PJMEDIA_TYPE_AUDIO, 121, kEncodingName, 8000, 1},
}};

/// All that an open codec has. Each opening makes a new one.
struct opus_codec_data {
    Encoder encoder;
    Splitter splitter;
    Decoder decoder;
};

/// Lives in the factory's pool, and serves call after call. `codec_data` is null unless it is open.
struct Instance : pjmedia_codec {
    pj_pool_t* pool;  ///< from allocation to deallocation
    Instance* next_free;
};

struct opus_codec_factory : pjmedia_codec_factory {
    pjmedia_endpt* endpt;  ///< null while the factory is not registered
    pj_pool_t* pool;
    std::mutex mutex;  ///< guards the free list
    Instance* free_list;
};

// There is one factory, so alloc and dealloc compare its address to turn away calls meant for
// another.
constinit opus_codec_factory the_factory{};

// Null both for a null codec and for one that is not open, so a single test covers both in the
// operations below.
opus_codec_data* data_of(const pjmedia_codec* codec) {
    return codec ? static_cast<opus_codec_data*>(codec->codec_data) : nullptr;
}

// The codec's operations

pj_status_t opus_codec_init(pjmedia_codec* /*codec*/, pj_pool_t* /*pool*/) {
    return PJ_SUCCESS;
}

void log_settings(const pjmedia_codec_param& param, const Encoder::Choices& choices, int gain) {
    char bitrate[16] = "auto";
    // The longest text, 4294967295bps with its terminator, takes 14 of the 16 bytes.
    if (!choices.auto_bitrate) std::snprintf(bitrate, sizeof bitrate, "%ubps", param.info.avg_bps);
    pj_log(
        4, kSender,
        "opus settings: encoder complexity: %d (was %d), bitrate: %s, frame length: %dms, sample_rate: %u, VBR: %d, DTX: %d, FEC: %d, channels: %u, frm_per_pkt: %d; decoder gain: %d, FEC: %d\n",
        choices.complexity, choices.previous_complexity, bitrate, param.info.frm_ptime,
        param.info.clock_rate, choices.vbr, param.setting.vad, param.setting.enc_fec,
        param.info.channel_cnt, param.setting.frm_per_pkt, gain, param.setting.dec_fec);
}

pj_status_t opus_codec_open(pjmedia_codec* codec, pjmedia_codec_param* param) {
    if (!codec || !param) return PJ_EINVAL;
    pj_log(4, kSender, "Using sample rate: %u\n", param->info.clock_rate);

    pj_pool_t* pool = static_cast<Instance*>(codec)->pool;
    const int gain = kDecoderGain.find_in(param->setting.dec_fmtp).value_or(0);
    Encoder::Choices choices{};

    auto* data = pool->make<opus_codec_data>();
    pj_status_t status = data ? data->encoder.open(pool, *param, &choices) : PJ_ENOMEM;
    if (status == PJ_SUCCESS) status = data->splitter.open(pool, *param);
    if (status == PJ_SUCCESS) status = data->decoder.open(pool, *param, gain);
    if (status == PJ_ENOMEM) pj_log(1, kSender, "malloc error");
    if (status != PJ_SUCCESS) return status;

    // Set only when all three parts are open. If a first open fails, this stays null and encode,
    // decode and the like refuse the codec.
    codec->codec_data = data;
    param->info.max_rx_frame_size = kMaxFrameSize;
    log_settings(*param, choices, gain);
    return PJ_SUCCESS;
}

// May be called again, or on a codec never opened: data_of gives null and nothing happens. The
// data itself stays in the instance's pool, so its counters can still be read after codec_data is
// cleared.
pj_status_t opus_codec_close(pjmedia_codec* codec) {
    opus_codec_data* data = data_of(codec);
    if (!data) return PJ_SUCCESS;
    codec->codec_data = nullptr;

    data->encoder.close_bitrate_period();
    const pjmedia_codec_stat stat = data->encoder.stat();
    pj_log(
        4, kSender,
        "opus_codec_close: fec_cnt: %d, plc_cnt: %d, avg encode time: %ums, avg_target_bitrate: %ubps",
        data->decoder.fec_cnt(), data->decoder.plc_cnt(), stat.avg_encode_time,
        stat.avg_target_bitrate);
    return PJ_SUCCESS;
}

pj_status_t opus_codec_modify(pjmedia_codec* codec, const pjmedia_codec_param* param) {
    if (!data_of(codec) || !param) return PJ_EINVAL;
    data_of(codec)->encoder.modify(*param);
    return PJ_SUCCESS;
}

// On entry *frame_cnt is the room in frames, on return the number filled in.
pj_status_t opus_codec_parse(pjmedia_codec* codec, std::span<uint8_t> packet, uint64_t timestamp,
                             unsigned* frame_cnt, pjmedia_frame frames[]) {
    if (!data_of(codec) || !frame_cnt) return PJ_EINVAL;
    // The span copies the old value of *frame_cnt before the call, so the splitter may zero the
    // same variable through its last argument.
    return tl_opus_split_packet(data_of(codec)->splitter, packet, timestamp, {frames, *frame_cnt},
                                frame_cnt);
}

pj_status_t opus_codec_encode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                              pjmedia_frame* output) {
    if (!data_of(codec) || !input || !output) return PJ_EINVAL;
    return data_of(codec)->encoder.encode(*input, out_size, output);
}

pj_status_t opus_codec_decode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                              pjmedia_frame* output) {
    if (!data_of(codec) || !input || !output || out_size == 0) return PJ_EINVAL;
    // The stamp is that of the packet handed in, although with dec_fec the samples belong to the
    // frame before it.
    output->timestamp = input->timestamp;
    return data_of(codec)->decoder.decode(input->bytes(), out_size, output);
}

pj_status_t opus_codec_recover(pjmedia_codec* codec, unsigned out_size, pjmedia_frame* output) {
    if (!data_of(codec) || !output) return PJ_EINVAL;
    return data_of(codec)->decoder.recover(out_size, output);
}

pj_status_t opus_codec_get_stat(pjmedia_codec* codec, pjmedia_codec_stat* stat) {
    if (!data_of(codec) || !stat) return PJ_EINVAL;
    *stat = data_of(codec)->encoder.stat();
    return PJ_SUCCESS;
}

constexpr pjmedia_codec_op kCodecOp = {
    .init = opus_codec_init,
    .open = opus_codec_open,
    .close = opus_codec_close,
    .modify = opus_codec_modify,
    .parse = opus_codec_parse,
    .encode = opus_codec_encode,
    .decode = opus_codec_decode,
    .recover = opus_codec_recover,
    .get_stat = opus_codec_get_stat,
};

// The factory's operations

pj_status_t opus_test_alloc(pjmedia_codec_factory* /*factory*/, const pjmedia_codec_info* info) {
    const bool supported = info->type == PJMEDIA_TYPE_AUDIO &&
                           equal_ignoring_case(info->encoding_name, kEncodingName) &&
                           std::ranges::count(kClockRates, info->clock_rate) > 0;
    return supported ? PJ_SUCCESS : PJMEDIA_CODEC_EUNSUP;
}

pj_status_t opus_default_attr(pjmedia_codec_factory* /*factory*/, const pjmedia_codec_info* info,
                              pjmedia_codec_param* param) {
    // A rate of 8000 gets the second row. 12000 passes test_alloc but has no row, so it gets the
    // first, and the parameters then say 16000 Hz and 20000 bps.
    const auto* found = std::ranges::find(kDefaults, info->clock_rate, &Defaults::clock_rate);
    const Defaults& row = found != kDefaults.end() ? *found : kDefaults.front();

    // Callers change the format parameters by position.
    *param = {
        .info = {.clock_rate = row.clock_rate,
                 .channel_cnt = 1,
                 .avg_bps = row.avg_bps,
                 .max_bps = row.max_bps,
                 .frm_ptime = 20,
                 .pcm_bits_per_sample = 16,
                 .pt = static_cast<uint8_t>(info->pt)},
        .setting = {.frm_per_pkt = 1,
                    .plc = true,
                    .enc_fec = true,
                    .dec_fec = true,
                    .enc_fmtp = {4,
                                 {{{kEncoderComplexity.name, "1"},
                                   {kCbr.name, "0"},
                                   {kAutoBitrate.name, "0"},
                                   {kPacketLossPerc.name, "0"}}}},
                    .dec_fmtp = {1, {{{kDecoderGain.name, "0"}}}}},
    };
    pj_log(5, kSender, "Returning default opus attributes");
    return PJ_SUCCESS;
}

// *count is the room on entry and the number written on return: 1 stays 1, and 32 becomes 2.
pj_status_t opus_enum_codecs(pjmedia_codec_factory* /*factory*/, unsigned* count,
                             pjmedia_codec_info codecs[]) {
    *count = std::min<unsigned>(*count, kListedCodecs.size());
    std::copy_n(kListedCodecs.begin(), *count, codecs);
    return PJ_SUCCESS;
}

// Reuses the head of the free list, or makes a new instance if the list is empty. A reused one
// still has its old members, so the caller must overwrite them. The lock covers the factory's pool
// too, so two allocations cannot work on it at once.
Instance* take_instance() {
    const std::lock_guard lock{the_factory.mutex};
    Instance*& first = the_factory.free_list;
    return first ? std::exchange(first, first->next_free) : the_factory.pool->make<Instance>();
}

pj_status_t opus_alloc_codec(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                             pjmedia_codec** codec) {
    if (factory != &the_factory || !info || !codec) return PJ_EINVAL;

    // Made before an instance is taken, so a failure here leaves the free list alone. If no
    // instance can be had, PoolPtr gives the pool back on return; otherwise the instance takes it
    // over through release().
    PoolPtr pool{pjmedia_endpt_create_pool(the_factory.endpt, "opus codec", kPoolSize, kPoolSize)};
    Instance* instance = pool ? take_instance() : nullptr;
    if (!instance) return PJ_ENOMEM;

    *instance = {{.factory = factory, .op = &kCodecOp}, pool.release()};
    *codec = instance;
    return PJ_SUCCESS;
}

pj_status_t opus_dealloc_codec(pjmedia_codec_factory* factory, pjmedia_codec* codec) {
    if (factory != &the_factory || !codec) return PJ_EINVAL;

    auto* instance = static_cast<Instance*>(codec);
    // Must come before the pool goes, because the data that close reads for its log line lies in
    // it. For a codec already closed it does nothing.
    opus_codec_close(instance);
    pj_pool_release(std::exchange(instance->pool, nullptr));

    const std::lock_guard lock{the_factory.mutex};
    // Once the lock is free another thread may take this instance, so it goes on the list last,
    // with its pool already released.
    instance->next_free = std::exchange(the_factory.free_list, instance);
    return PJ_SUCCESS;
}

constexpr pjmedia_codec_factory_op kFactoryOp = {
    .test_alloc = opus_test_alloc,
    .default_attr = opus_default_attr,
    .enum_info = opus_enum_codecs,
    .alloc_codec = opus_alloc_codec,
    .dealloc_codec = opus_dealloc_codec,
    .destroy = pjmedia_codec_opus_deinit,
};

// The free list is dropped, not walked, since its instances lie in the pool released here. A codec
// still in use would be left pointing into freed memory. Clearing endpt lets init register again.
void release_factory() {
    const std::lock_guard lock{the_factory.mutex};
    the_factory.endpt = nullptr;
    the_factory.free_list = nullptr;
    pj_pool_release(std::exchange(the_factory.pool, nullptr));
}

pj_status_t register_factory(pjmedia_endpt* endpt) {
    the_factory.op = &kFactoryOp;
    the_factory.endpt = endpt;
    the_factory.pool = pjmedia_endpt_create_pool(endpt, "opus codecs", kPoolSize, kPoolSize);
    if (!the_factory.pool) return PJ_ENOMEM;

    pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(endpt);
    // Comes last because the manager may call the factory from here on, and allocation needs both
    // endpt and pool.
    return manager ? pjmedia_codec_mgr_register_factory(manager, &the_factory) : PJ_EINVALIDOP;
}

}  // namespace
}  // namespace tl_opus

void pjmedia_codec_opus_config_default(pjmedia_codec_opus_config* config) {
    *config = {.reserved_head = {0, 8, 2}, .frame_ms = 30, .reserved_tail = {0, 0, 30}};
}

pj_status_t pjmedia_codec_opus_init(pjmedia_endpt* endpt) {
    // A set endpt means registered, so a second call succeeds without changing anything, even for
    // another endpoint.
    if (tl_opus::the_factory.endpt) return PJ_SUCCESS;
    pj_log(4, tl_opus::kSender, "pjmedia_codec_opus_init start");

    if (const pj_status_t status = tl_opus::register_factory(endpt)) {
        tl_opus::release_factory();
        return status;
    }
    pj_log(4, tl_opus::kSender, "pjmedia_codec_opus_init success");
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_opus_init2(pjmedia_endpt* endpt,
                                     const pjmedia_codec_opus_config* config) {
    if (!endpt || (config && config->frame_ms != 20 && config->frame_ms != 30)) return PJ_EINVAL;
    return pjmedia_codec_opus_init(endpt);
}

pj_status_t pjmedia_codec_opus_deinit() {
    auto& factory = tl_opus::the_factory;
    if (!factory.endpt) return PJ_SUCCESS;

    // Not under the factory's mutex: the manager takes its own first when it allocates a codec.
    pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(factory.endpt);
    const pj_status_t status =
        manager ? pjmedia_codec_mgr_unregister_factory(manager, &factory) : PJ_EINVALIDOP;
    // Runs whatever the status was, so that a later init starts afresh.
    tl_opus::release_factory();
    return status;
}

void pjmedia_codec_opus_set_packet_hook(pjmedia_codec_opus_packet_hook hook) {
    tl_opus::set_packet_hook(hook);
}

unsigned pjmedia_codec_opus_packet_samples(std::span<const uint8_t> packet, unsigned clock_rate) {
    if (packet.empty()) return 0;
    // Reads only the packet's head, so no decoder is needed: three frames of 20 ms at 16000 Hz
    // give 3 * 320 = 960.
    const int samples = opus_packet_get_nb_samples(
        packet.data(), static_cast<opus_int32>(packet.size()), static_cast<opus_int32>(clock_rate));
    // The library's errors are negative and become 0, for which payload_ticks counts one codec
    // frame instead.
    return samples > 0 ? static_cast<unsigned>(samples) : 0;
}
