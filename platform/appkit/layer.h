// CALayer: one node of a view's layer tree. Layers of class "CALayerHost" show a surface
// that another process draws; its compositor context id is what they host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NSView;

class CALayer {
 public:
  explicit CALayer(std::string className = "CALayer") : className_(std::move(className)) {}

  const std::string& className() const { return className_; }
  // Only layer hosts carry one; 0 when none.
  uint32_t contextId() const { return contextId_; }
  void setContextId(uint32_t contextId) { contextId_ = contextId; }

  const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
  void addSublayer(std::shared_ptr<CALayer> layer) { sublayers_.push_back(std::move(layer)); }

  // The view that draws this layer (its backing layer's view), or null.
  std::shared_ptr<NSView> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSView>& view) { delegate_ = view; }

 private:
  std::string className_;
  uint32_t contextId_ = 0;
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  std::weak_ptr<NSView> delegate_;
};
