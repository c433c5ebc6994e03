/*
 * Carries out request context calls as DevTools commands to one Chromium, and answers them on the
 * UI thread. Extension calls need a running browser and fail when there is none. Permission
 * changes go through WhenReady: they run at once when the browser context is known, and otherwise
 * wait until MarkReady runs them. MarkLost brings the waiting back, and MarkFailed drops the
 * waiting steps and later ones. Installing a package prepares its files on the IO thread, then
 * loads the copy through LoadUnpackedExtension and removes it if that fails.
 */
#include "platform/cef/chromium/request_context_impl.h"

#include <filesystem>

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/extensions/crx_install.h"
#include "platform/cef/chromium/permissions/permissions.h"

namespace cef::chromium {

RequestContextImpl::RequestContextImpl(ChromiumBackend* backend, bool global, bool off_the_record,
                                       std::string cache_path,
                                       CefRefPtr<CefRequestContextHandler> handler)
    : backend_(backend),
      global_(global),
      off_the_record_(off_the_record),
      cache_path_(std::move(cache_path)),
      handler_(handler) {
  backend_->AddContextHandler(handler);
}

RequestContextImpl::~RequestContextImpl() {
  if (off_the_record_) backend_->ForgetOffTheRecordContext(this);
}

CefRefPtr<CefRequestContext> RequestContextImpl::CreateOffTheRecordContext(
    CefRefPtr<CefRequestContextHandler> handler) {
  // Chromium's off-the-record profile has no off-the-record side of its own.
  if (off_the_record_ || failed_) return nullptr;
  return backend_->CreateOffTheRecordContext(handler);
}

bool RequestContextImpl::IsSame(CefRefPtr<CefRequestContext> other) {
  if (!other) return false;
  if (other.get() == this) return true;
  // Contexts on the same storage: the default context of one Chromium, shared by every
  // persistent context on its cache path.
  auto* that = dynamic_cast<RequestContextImpl*>(other.get());
  // Two persistent contexts of one backend are the same even as separate objects; an
  // off-the-record context equals only itself.
  return that && !off_the_record_ && !that->off_the_record_ && that->backend_ == backend_;
}

void RequestContextImpl::LoadUnpackedExtension(const CefString& path, ExtensionLoaded done) {
  if (!backend_->running()) {
    // Posted like a real answer, so `done` is called in the same way on either path.
    backend_->host()->PostToUI([done] { done("", "Browser is not running"); }, 0);
    return;
  }
  // Holds the backend and not this context, so the context may go away before the reply comes.
  ChromiumBackend::Reply reply = [this_backend = backend_, done](const nlohmann::json& result,
                                                                 const nlohmann::json* error) {
    std::string id = result.is_object() ? result.value("id", std::string()) : std::string();
    std::string reason;
    // The protocol's message if there is one, else the whole error as JSON text.
    if (error) reason = error->is_object() ? error->value("message", error->dump()) : error->dump();
    if (!error && id.empty()) reason = "Chromium named no extension";
    this_backend->host()->PostToUI([done, id, reason] { done(id, reason); }, 0);
  };
  backend_->Call("", "Extensions.loadUnpacked", {{"path", path.ToString()}}, std::move(reply));
}

void RequestContextImpl::UninstallExtension(const std::string& id, ExtensionRemoved done) {
  if (!backend_->running()) {
    backend_->host()->PostToUI([done] { done("Browser is not running"); }, 0);
    return;
  }
  ChromiumBackend::Reply reply = [this_backend = backend_, done](const nlohmann::json&,
                                                                 const nlohmann::json* error) {
    std::string reason;
    if (error) reason = error->is_object() ? error->value("message", error->dump()) : error->dump();
    this_backend->host()->PostToUI([done, reason] { done(reason); }, 0);
  };
  backend_->Call("", "Extensions.uninstall", {{"id", id}}, std::move(reply));
}

void RequestContextImpl::EvaluateInExtensionWorker(const CefString& expression,
                                                   ExtensionWorkerDone done) {
  if (!backend_->running()) {
    backend_->host()->PostToUI([done] { done("", "Browser is not running"); }, 0);
    return;
  }
  backend_->EvaluateInTabHelper(
      expression.ToString(),
      [this_backend = backend_, done](const nlohmann::json& answer, const std::string& error) {
        // The answer goes back as JSON text, so a string arrives in quotes. Invalid UTF-8 is
        // replaced, where a plain dump would throw.
        std::string text =
            error.empty() ? answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                          : "";
        this_backend->host()->PostToUI([done, text, error] { done(text, error); }, 0);
      });
}

namespace {

void Complete(CefRefPtr<CefExtensionInstallCallback> callback, const std::string& id,
              const std::string& version, const std::string& error) {
  CefRefPtr<CefDictionaryValue> result = CefDictionaryValue::Create();
  result->SetString("status", error.empty() ? "installed" : "error");
  result->SetString("extensionId", id);
  if (error.empty()) {
    result->SetString("version", version);
  } else {
    result->SetString("error", error);
  }
  callback->OnComplete(result);
}

}  // namespace

// False means refused, and `callback` is not called; after true the outcome comes through it. A
// context without a cache path has no place for the prepared copy.
bool RequestContextImpl::InstallVerifiedExtensionCrx(
    CefRefPtr<CefBrowser>, const CefString& path, const CefString& id,
    CefRefPtr<CefExtensionInstallCallback> callback) {
  if (off_the_record_ || cache_path_.empty() || !backend_->running() || !callback) return false;
  std::string root = cache_path_ + "/Verified Extensions";
  std::string package = path.ToString(), extension = id.ToString();
  CefRefPtr<RequestContextImpl> self(this);
  backend_->host()->PostToIO([self, root, package, extension, callback] {
    CrxFiles files;
    try {
      files = PrepareCrxFiles(package, extension, root);
    } catch (const std::exception& problem) {  // say, out of memory: a refusal, not an end
      // Also clears `folder`, whose emptiness is what marks a failure in the UI step.
      files = CrxFiles();
      files.error = std::string("The package could not be installed: ") + problem.what();
    }
    self->backend_->host()->PostToUI(
        [self, root, extension, files, callback] {
          if (files.folder.empty()) return Complete(callback, extension, "", files.error);
          self->LoadVerifiedCopy(root, extension, files.folder, files.version, callback);
        },
        0);
  });
  return true;
}

void RequestContextImpl::LoadVerifiedCopy(const std::string& root, const std::string& id,
                                          const std::string& folder, const std::string& version,
                                          CefRefPtr<CefExtensionInstallCallback> callback) {
  CefRefPtr<RequestContextImpl> self(this);
  LoadUnpackedExtension(folder, [self, root, id, folder, version, callback](
                                    const std::string& loaded, const std::string& error) {
    std::error_code ignored;
    // Other versions go only after Chromium has loaded this one under the expected id, so a failed
    // update leaves the older files in place.
    if (loaded == id) {
      RemoveOtherVersions(root, id, version);
      return Complete(callback, id, version, "");
    }
    // Nothing stays half installed: an extension under another id goes again.
    if (!loaded.empty()) self->UninstallExtension(loaded, [](const std::string&) {});
    // The copy on disk goes too; an error while removing it does not change the answer.
    std::filesystem::remove_all(folder, ignored);
    Complete(callback, id, "",
             loaded.empty() ? "Chromium did not load the package: " + error
                            : "Chromium loaded the package under another id");
  });
}

// Runs `step` at once, keeps it for MarkReady, or drops it without notice once the context has
// failed.
void RequestContextImpl::WhenReady(std::function<void()> step) {
  if (failed_) return;
  if (ready_) {
    step();
  } else {
    waiting_.push_back(std::move(step));
  }
}

void RequestContextImpl::MarkReady(std::string browser_context_id) {
  browser_context_id_ = std::move(browser_context_id);
  // Set before the callbacks, so that a WhenReady call made from one of them runs its step at
  // once.
  ready_ = true;
  // The handler or a step may drop the last outside reference, so one is held to the end.
  CefRefPtr<RequestContextImpl> self(this);
  // After MarkLost this method can run again for a new browser context, but the handler is told
  // only once.
  if (handler_ && !reported_) handler_->OnRequestContextInitialized(this);
  reported_ = true;
  // Moved out first, so that the loop does not walk a list that a step changes.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& step : waiting) step();
}

void RequestContextImpl::SetContentSetting(const CefString& requesting_url,
                                           const CefString& top_level_url, int content_type,
                                           cef_content_setting_values_t value) {
  // Kept under the exact pair of URLs and type for GetContentSetting, whether or not Chromium has
  // got it yet.
  content_settings_[{requesting_url.ToString(), top_level_url.ToString(), content_type}] = value;
  // Chromium keys a permission by the requesting origin; a setting for the origin embedded
  // under another top-level page applies to the origin as a whole.
  std::string origin = OriginOfURL(requesting_url.ToString());
  std::vector<nlohmann::json> descriptors = DescriptorsOfContentType(content_type);
  if (value == CEF_CONTENT_SETTING_VALUE_DEFAULT) {
    // When the reset is deferred nothing is sent now; ReleasePermissions sends it later as
    // "prompt".
    if (permission_holds_.DeferReset(origin, descriptors)) return;
  } else {
    // An explicit value replaces a reset still pending, which would otherwise undo it later.
    permission_holds_.DropReset(origin, descriptors);
  }
  CefRefPtr<RequestContextImpl> self(this);
  WhenReady([self, origin, descriptors, value] {
    SetPermissions(*self, origin, descriptors, PermissionSetting(value), nullptr);
  });
}

void RequestContextImpl::ReleasePermissions(const std::string& origin) {
  std::vector<nlohmann::json> resets = permission_holds_.Release(origin);
  if (resets.empty()) return;
  CefRefPtr<RequestContextImpl> self(this);
  WhenReady([self, origin, resets] { SetPermissions(*self, origin, resets, "prompt", nullptr); });
}

// Only an exact match of both URLs and the type is found; a setting made under another top-level
// page gives the default.
cef_content_setting_values_t RequestContextImpl::GetContentSetting(const CefString& requesting_url,
                                                                   const CefString& top_level_url,
                                                                   int content_type) {
  auto found =
      content_settings_.find({requesting_url.ToString(), top_level_url.ToString(), content_type});
  return found == content_settings_.end() ? CEF_CONTENT_SETTING_VALUE_DEFAULT : found->second;
}

void RequestContextImpl::MarkFailed() {
  failed_ = true;
  waiting_.clear();
}

// Waiting steps and stored settings are kept; with `ready_` false, new steps queue until the next
// MarkReady.
void RequestContextImpl::MarkLost() {
  browser_context_id_.clear();
  ready_ = false;
}

}  // namespace cef::chromium
