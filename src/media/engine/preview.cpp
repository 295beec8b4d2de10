/*
 * Keeps the one process-wide preview window factory behind a mutex; the getter hands back a copy,
 * so callers use it unlocked.
 */
#include "media/engine/preview.h"

#include <mutex>

namespace {

std::mutex factory_mutex;  // protects preview_factory
TPreviewWindowFactory preview_factory;

}  // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory AFactory) {
  std::lock_guard lock(factory_mutex);
  preview_factory = std::move(AFactory);
}

TPreviewWindowFactory PreviewWindowFactory() {
  std::lock_guard lock(factory_mutex);
  return preview_factory;
}
