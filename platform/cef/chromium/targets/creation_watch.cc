/*
 * Reports an undelivered view on destruction; Done() silences that by clearing both members, which
 * also drops the watch's view reference.
 */
#include "platform/cef/chromium/targets/creation_watch.h"

#include <utility>

namespace cef::chromium {

CreationWatch::CreationWatch(CefRefPtr<HostedView> view, LostCallback lost)
    : view_(std::move(view)), lost_(std::move(lost)) {}

CreationWatch::~CreationWatch() {
  if (view_ && lost_) lost_(view_);
}

void CreationWatch::Done() {
  view_ = nullptr;
  lost_ = nullptr;
}

}  // namespace cef::chromium
