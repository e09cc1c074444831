// Codecs, their factories, and the manager that finds the factory for a codec description.
//
// The manager's functions may be called from any thread. It calls a factory with its lock held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/port.h"

struct pjmedia_codec_info {
    pjmedia_type type;
    unsigned pt;
    std::string_view encoding_name;  ///< of a text that lives for ever
    unsigned clock_rate;
    unsigned channel_cnt;
};

/// The value of a format parameter. It holds its own characters, so that a copy of the codec
/// parameters shares nothing with the original.
class pjmedia_fmtp_value {
public:
    constexpr pjmedia_fmtp_value() = default;

    /// A longer text than any 32-bit number needs is cut.
    constexpr pjmedia_fmtp_value(const char* text) {
        std::string_view{text}.copy(text_.data(), text_.size() - 1);
    }

    /// The number as decimal text.
    static pjmedia_fmtp_value decimal(int number);

    std::string_view view() const { return text_.data(); }

private:
    std::array<char, 16> text_{};
};

struct pjmedia_codec_fmtp {
    struct Param {
        std::string_view name;  ///< of a text that lives for ever
        pjmedia_fmtp_value val;
    };

    unsigned cnt;
    std::array<Param, 8> param;

    std::span<const Param> entries() const { return std::span{param}.first(cnt); }
};

/// A plain value: assignment clones it.
struct pjmedia_codec_param {
    struct {
        unsigned clock_rate;
        unsigned channel_cnt;
        uint32_t avg_bps;
        uint32_t max_bps;
        unsigned max_rx_frame_size;  ///< bytes; 0 if it follows from `max_bps`
        uint16_t frm_ptime;          ///< ms in a frame
        uint8_t pcm_bits_per_sample;
        uint8_t pt;
        pjmedia_format_id fmt_id;
    } info;

    struct {
        uint8_t frm_per_pkt;
        bool vad;
        bool plc;
        bool enc_fec;  ///< the encoder adds in-band FEC
        bool dec_fec;  ///< the decoder uses in-band FEC, and so runs one packet behind
        pjmedia_codec_fmtp enc_fmtp;
        pjmedia_codec_fmtp dec_fmtp;
    } setting;
};

struct pjmedia_codec_stat {
    uint32_t avg_encode_time;     ///< ms
    uint32_t avg_target_bitrate;  ///< bit/s
    uint32_t enc_comp_stepdowns;
};

struct pjmedia_codec;
struct pjmedia_codec_factory;

struct pjmedia_codec_op {
    pj_status_t (*init)(pjmedia_codec* codec, pj_pool_t* pool);
    pj_status_t (*open)(pjmedia_codec* codec, pjmedia_codec_param* param);
    pj_status_t (*close)(pjmedia_codec* codec);
    pj_status_t (*modify)(pjmedia_codec* codec, const pjmedia_codec_param* param);
    /// Cuts a packet into frames. `frame_cnt` is the room in `frames`, then the number found.
    pj_status_t (*parse)(pjmedia_codec* codec, std::span<uint8_t> packet, uint64_t timestamp,
                         unsigned* frame_cnt, pjmedia_frame frames[]);
    pj_status_t (*encode)(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                          pjmedia_frame* output);
    pj_status_t (*decode)(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                          pjmedia_frame* output);
    /// Conceals a lost frame. May be missing.
    pj_status_t (*recover)(pjmedia_codec* codec, unsigned out_size, pjmedia_frame* output);
    /// May be missing.
    pj_status_t (*get_stat)(pjmedia_codec* codec, pjmedia_codec_stat* stat);
};

struct pjmedia_codec {
    void* codec_data;
    pjmedia_codec_factory* factory;
    const pjmedia_codec_op* op;
};

struct pjmedia_codec_factory_op {
    /// Succeeds if the factory can make such a codec, listed or not.
    pj_status_t (*test_alloc)(pjmedia_codec_factory* factory, const pjmedia_codec_info* info);
    pj_status_t (*default_attr)(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                                pjmedia_codec_param* param);
    /// `count` is the room in `codecs`, then the number written.
    pj_status_t (*enum_info)(pjmedia_codec_factory* factory, unsigned* count,
                             pjmedia_codec_info codecs[]);
    pj_status_t (*alloc_codec)(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                               pjmedia_codec** codec);
    pj_status_t (*dealloc_codec)(pjmedia_codec_factory* factory, pjmedia_codec* codec);
    /// Called if the factory is still registered when the manager goes. It may unregister itself.
    pj_status_t (*destroy)();
};

struct pjmedia_codec_factory {
    void* factory_data;
    const pjmedia_codec_factory_op* op;
};

inline constexpr uint8_t PJMEDIA_CODEC_PRIO_NORMAL = 128;

/// The endpoint owns the one manager.
struct pjmedia_codec_mgr {
    struct Codec {
        pjmedia_codec_info info;
        pjmedia_codec_factory* factory;
        uint8_t priority;
    };

    std::mutex mutex;
    std::vector<Codec> codecs;  ///< highest priority first, the order in which factories are asked
};

/// Destroys the factories that are still registered.
void pjmedia_codec_mgr_destroy(pjmedia_codec_mgr* mgr);

pj_status_t pjmedia_codec_mgr_register_factory(pjmedia_codec_mgr* mgr,
                                               pjmedia_codec_factory* factory);
pj_status_t pjmedia_codec_mgr_unregister_factory(pjmedia_codec_mgr* mgr,
                                                 pjmedia_codec_factory* factory);

/// Sets the priority of every listed codec of that name, whatever its case. `PJ_ENOTFOUND` if there
/// is none.
pj_status_t pjmedia_codec_mgr_set_codec_priority(pjmedia_codec_mgr* mgr,
                                                 std::string_view encoding_name, uint8_t priority);

// These two give `PJMEDIA_CODEC_EUNSUP` if no factory makes such a codec.
pj_status_t pjmedia_codec_mgr_get_default_param(pjmedia_codec_mgr* mgr,
                                                const pjmedia_codec_info* info,
                                                pjmedia_codec_param* param);
pj_status_t pjmedia_codec_mgr_alloc_codec(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                          pjmedia_codec** codec);

pj_status_t pjmedia_codec_mgr_dealloc_codec(pjmedia_codec_mgr* mgr, pjmedia_codec* codec);
