#pragma once
// What a camera setting decides for the driver, one table row per vendor setting: whether the
// driver times exposures itself (bulb), whether the pictures are raw, and whether each exposure
// makes a JPEG and a raw file.

#include <cstdint>
#include <optional>
#include <string>

enum class BulbDecision { Unchanged, Bulb, NotBulb };

// What a report of property `code` with `value` (its value text) says about bulb: each setting
// that decides says Bulb or NotBulb, and the shutter is bulb while any of the camera's settings
// last said Bulb (a Canon is bulb by its AE mode or by its shutter speed, whichever it reports
// first). A read-only shutter is set by the camera itself, never to bulb; an exposure-mode
// report decides whatever its permission; other properties decide nothing.
BulbDecision bulbDecision(uint16_t vendor, uint16_t code, const std::string& value, bool readOnly);

// Whether a report of property `code` with `value` says the pictures are raw (true) or JPEG
// (false); nothing when the property says nothing about the format.
std::optional<bool> rawFormatDecision(uint16_t vendor, uint16_t code, const std::string& value);

// Whether a report of property `code` with `value` says each exposure makes two files, a JPEG
// and a raw one (true), or one (false); nothing when the property says nothing about it.
std::optional<bool> pairFormatDecision(uint16_t vendor, uint16_t code, const std::string& value);
