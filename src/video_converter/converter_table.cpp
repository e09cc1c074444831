#include "video_converter/converter_table.h"

namespace {

ConverterError no_converter(int32_t handle) {
    return {ConverterError::kBadState, "no converter has the handle %d", handle};
}

}  // namespace

int32_t ConverterTable::add() {
    auto entry = std::make_shared<Entry>();
    const std::scoped_lock lock(lock_);
    do {
        last_handle_ = last_handle_ % INT32_MAX + 1;
    } while (!entries_.try_emplace(last_handle_, entry).second);
    return last_handle_;
}

std::shared_ptr<ConverterTable::Entry> ConverterTable::find(int32_t handle) {
    const std::scoped_lock lock(lock_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) throw no_converter(handle);
    return found->second;
}

std::shared_ptr<ConverterTable::Entry> ConverterTable::remove(int32_t handle) {
    const std::scoped_lock lock(lock_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) throw no_converter(handle);
    std::shared_ptr<Entry> entry = std::move(found->second);
    entries_.erase(found);
    return entry;
}

VideoFrameConverter& ConverterTurn::take(ConverterTable& table, int32_t handle) {
    entry_ = table.find(handle);
    lock_ = std::unique_lock(entry_->lock);
    if (entry_->released) throw no_converter(handle);
    return entry_->converter;
}

void ConverterTurn::release(ConverterTable& table, int32_t handle) {
    if (handle == 0) return;
    entry_ = table.remove(handle);
    lock_ = std::unique_lock(entry_->lock);
    entry_->released = true;
    entry_->converter = VideoFrameConverter();
}
