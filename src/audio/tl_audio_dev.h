// The one driver of the audio device registry: a single full-duplex device, whose every stream is a
// `tl_audio::AudioManager`.
//
// One thread at a time drives a stream. Its frame callbacks run on the back-ends' audio threads,
// one for each direction.
#pragma once

struct pj_pool_factory;
struct pjmedia_aud_dev_factory;

/// Creates the driver, which its own `destroy` operation frees. The pool factory is not used.
pjmedia_aud_dev_factory* tl_audio_dev_factory(pj_pool_factory* pool_factory);
