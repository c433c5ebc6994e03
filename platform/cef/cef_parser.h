// JSON reading and writing for the value family.
//
// CefParseJSON is strict RFC 8259 JSON: one value, nothing after it but whitespace,
// strings of valid UTF-8 with valid escapes (no lone surrogates), no comments, no
// trailing commas, at most 200 levels of nesting. A duplicate key keeps its last value.
// Integers that fit in 32 bits read as VTYPE_INT, every other number as VTYPE_DOUBLE.
// CefWriteJSON writes compact JSON with the keys in order; it fails (empty string) for
// binary values, for non-finite doubles and for strings that are not valid UTF-8.
#pragma once

#include <cstddef>

#include "platform/cef/cef_string.h"
#include "platform/cef/cef_values.h"

enum cef_json_parser_options_t {
  JSON_PARSER_RFC = 0,
};

enum cef_json_writer_options_t {
  JSON_WRITER_DEFAULT = 0,
  // Indented output, one member or item a line.
  JSON_WRITER_PRETTY_PRINT = 1 << 2,
};

// Null when the text is not valid JSON.
CefRefPtr<CefValue> CefParseJSON(const CefString& json_string,
                                 cef_json_parser_options_t options = JSON_PARSER_RFC);
CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size,
                                 cef_json_parser_options_t options = JSON_PARSER_RFC);
// Like CefParseJSON, and on failure also a one-line reason in `error_msg_out`.
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t options,
                                               CefString& error_msg_out);

// Empty on failure.
CefString CefWriteJSON(CefRefPtr<CefValue> node,
                       cef_json_writer_options_t options = JSON_WRITER_DEFAULT);
