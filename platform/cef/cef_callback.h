// CefCallback: the answer to a request that a handler may give later (a waiting request,
// RV_CONTINUE_ASYNC, or a dialog), from any thread:
// go on with it (Continue) or refuse it (Cancel). Only the first answer counts.
#pragma once

#include "platform/cef/cef_base.h"

class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};
