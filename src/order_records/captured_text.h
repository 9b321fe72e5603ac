// Decoding and cleaning of captured bytes into text the document parsers read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// Drops U+0000, U+FFFD, controls below U+0020 other than tab, LF and CR, and U+007F-U+009F.
// Bytes that are not valid UTF-8 are dropped too, so the result is always valid UTF-8.
std::string sanitize_captured_text(std::string_view text);
// True when sanitize_captured_text would give the text back unchanged. Every piece of such a
// text cut at character boundaries is clean too.
bool is_clean_captured_text(std::string_view text);

// The bytes two at a time, low byte first; a trailing odd byte is ignored.
std::vector<uint16_t> utf16le_units(std::string_view bytes);

// Lossy UTF-8 (each maximal ill-formed subpart becomes U+FFFD), then sanitised.
std::string decode_captured_utf8(std::string_view bytes);
// Lossy UTF-16LE from byte `offset` (0 or 1; unpaired surrogates become U+FFFD), then sanitised.
std::string decode_captured_utf16le(std::string_view bytes, size_t offset);

// How much a decoded text looks like order documents (weighted counts of tag fragments,
// ASCII case-insensitive, non-overlapping).
uint64_t utf16_candidate_score(std::string_view text);

// The better of the two UTF-16LE decodings (offset 0, then 1; a candidate must score strictly
// higher than the best so far, which starts at 0) and its offset; none when both score 0.
struct Utf16Reading {
  std::string text;
  size_t offset;
};
std::optional<Utf16Reading> choose_utf16_reading(std::string_view bytes);
// Its text; empty when both score 0.
std::string choose_utf16_text(std::string_view bytes);

}  // namespace monitor
