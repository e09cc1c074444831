// The conference bridge mixes the audio of its ports. Each port has a slot, and hears the sum of
// the slots that are connected to it. A port may have another rate and frame size than the bridge.
//
// Slot 0 is the master port, to which the sound device is connected. The capture thread puts frames
// into it, which are only buffered. The playback thread takes frames from it, and each one runs a
// cycle: every port that someone listens to is read, then every port is written (with a frame of
// type none if nothing is connected to it). A cycle allocates nothing.
//
// The other functions may be called from any thread while audio runs, also by a port from within
// the cycle. They wait for another thread's cycle, so a removed port is never called again.
#pragma once

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/port.h"

struct pjmedia_conf;

enum pjmedia_conf_option : unsigned {
    PJMEDIA_CONF_NO_DEVICE = 2,   ///< required: the caller connects the device to the master port
    PJMEDIA_CONF_USE_LINEAR = 8,  ///< resample with a short filter, which is cheaper
};

/// `max_slots` counts the master port. Only mono 16-bit audio is supported.
pj_status_t pjmedia_conf_create(pj_pool_t* pool, unsigned max_slots, unsigned clock_rate,
                                unsigned channel_count, unsigned samples_per_frame,
                                unsigned bits_per_sample, unsigned options, pjmedia_conf** conf);

/// Nothing may drive the master port any more. The ports stay their owners'.
pj_status_t pjmedia_conf_destroy(pjmedia_conf* conf);

pjmedia_port* pjmedia_conf_get_master_port(pjmedia_conf* conf);

/// Gives the port the lowest free slot; `PJ_ETOOMANY` if there is none. A failure leaves `slot` as
/// it was. The name is for the log.
pj_status_t pjmedia_conf_add_port(pjmedia_conf* conf, pjmedia_port* port, const char* name,
                                  int* slot);

/// Also undoes the slot's connections.
pj_status_t pjmedia_conf_remove_port(pjmedia_conf* conf, int slot);

// Audio passes at its own level. Connecting twice, or disconnecting what is not connected, does
// nothing; a slot without a port gives `PJ_EINVAL`.
pj_status_t pjmedia_conf_connect_port(pjmedia_conf* conf, int source_slot, int sink_slot);
pj_status_t pjmedia_conf_disconnect_port(pjmedia_conf* conf, int source_slot, int sink_slot);
