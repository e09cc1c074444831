// What all calls share, and the beginning of every command.
#pragma once

#include "call/call_record.h"
#include "framework/media/endpoint.h"

namespace tl_call {

bool engine_is_running();

/// Valid while the engine runs.
pjmedia_endpt* media_endpoint();

bool p2p_transport_enabled();

/// Makes one of the client's threads known, the first time it calls in.
void register_external_thread();

/// A command under way: registers the thread, holds the api-mutex and keeps the current call's
/// record. False when the command has to be refused.
class [[nodiscard]] ApiCall {
public:
    /// `action` goes into the action log.
    explicit ApiCall(const char* action = nullptr);
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;
    ~ApiCall();

    explicit operator bool() const { return status_ == PJ_SUCCESS; }
    pj_status_t status() const { return status_; }

    /// Null without a call.
    tl_call_record* call() const { return call_.get(); }

    uint32_t elapsed_msec() const { return pj_elapsed_msec(start_, pj_get_timestamp()); }

private:
    const pj_timestamp start_ = pj_get_timestamp();
    bool locked_ = false;
    pj_status_t status_ = PJ_EBUSY;
    CallPtr call_;
};

/// Logs "<function> begin" now and "<function> end" when its scope ends.
class [[nodiscard]] Trace {
public:
    explicit Trace(const char* function);
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

private:
    const char* const function_;
};

}  // namespace tl_call
