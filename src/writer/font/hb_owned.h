// hb_owned.h - owners of HarfBuzz and fontconfig objects, each destroyed with its
// library's own call.
#pragma once

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

#include <memory>

// A deleter that calls `destroy` on the pointer it is given.
template <typename T, void (*destroy)(T*)> struct call_destroy {
    void operator()(T* p) const { destroy(p); }
};

using hb_blob_owner = std::unique_ptr<hb_blob_t, call_destroy<hb_blob_t, hb_blob_destroy>>;
using hb_face_owner = std::unique_ptr<hb_face_t, call_destroy<hb_face_t, hb_face_destroy>>;
using hb_font_owner = std::unique_ptr<hb_font_t, call_destroy<hb_font_t, hb_font_destroy>>;
using hb_buffer_owner = std::unique_ptr<hb_buffer_t, call_destroy<hb_buffer_t, hb_buffer_destroy>>;
using hb_set_owner = std::unique_ptr<hb_set_t, call_destroy<hb_set_t, hb_set_destroy>>;
using hb_subset_input_owner =
    std::unique_ptr<hb_subset_input_t, call_destroy<hb_subset_input_t, hb_subset_input_destroy>>;
using hb_subset_plan_owner =
    std::unique_ptr<hb_subset_plan_t, call_destroy<hb_subset_plan_t, hb_subset_plan_destroy>>;
using fc_pattern_owner = std::unique_ptr<FcPattern, call_destroy<FcPattern, FcPatternDestroy>>;
using fc_charset_owner = std::unique_ptr<FcCharSet, call_destroy<FcCharSet, FcCharSetDestroy>>;
using fc_fontset_owner = std::unique_ptr<FcFontSet, call_destroy<FcFontSet, FcFontSetDestroy>>;
