// The custom layer's record as a start finds it, for tests that load layers one after another.
#pragma once

#include "editor/editor.h"
#include "runtime/runtime.h"

// The record at its defaults, the arrays a layer's settings filled given back first.
inline void reset_custom_layer() {
    clear_tokenisation_hints();
    dynamic_array_free(&editor_settings.tokenisation_hints);
    dynamic_array_free(&editor_settings.skipped_names);
    dynamic_array_free(&editor_settings.blacklisted_extensions);
    dynamic_array_free(&editor_settings.blacklisted_paths);
    init_custom_layer();
}
