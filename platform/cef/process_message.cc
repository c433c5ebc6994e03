#include "platform/cef/cef_process_message.h"

CefProcessMessage::CefProcessMessage(std::string name)
    : name_(std::move(name)), arguments_(CefListValue::Create()) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name.ToString());
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  CefRefPtr<CefProcessMessage> copy(new CefProcessMessage(name_));
  copy->arguments_ = arguments_->Copy();
  return copy;
}
