/*
 * Builds an in-memory model of the RIFF INFO reader and of the INFO list remover, and a check for
 * each that writes the input to input.wav in the folder given, runs the real function on that file
 * and compares its result with the model's. The reader check also needs every returned key to be a
 * known tag field, every value to be well-formed UTF-8 and the file's bytes to be unchanged. The
 * remover check expects an unchanged file when the model returns nullopt, and needs input.wav to
 * be the folder's only entry afterwards, so the folder must hold nothing else when it is called.
 * Both checks overwrite input.wav, so one folder can serve a whole run of calls.
 */
#pragma once

// What must hold for every input to the RIFF INFO reader and remover. The fuzz targets abort on
// a broken property; the replay test runs the same checks over the saved inputs under ctest.
// Both functions are compared with a model that walks the bytes in memory, written apart from
// the file-walking code it checks.

#include "tags/metadata.hpp"
#include "tags/riff_info.hpp"
#include "tags/tag_fields.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::fuzz {

using ByteView = std::span<const std::uint8_t>;

namespace model {

// Reads four bytes little-endian, so 10 00 00 00 gives 16; the caller must keep offset + 4 within
// the span.
inline std::uint32_t le32_at(ByteView bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           (static_cast<std::uint32_t>(bytes[offset + 1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24U);
}

// Gives false, rather than reading past the end, when fewer bytes remain after offset than text
// holds.
inline bool text_at(ByteView bytes, std::size_t offset, std::string_view text) {
    return offset + text.size() <= bytes.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<long>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// A stream position over bytes in memory: reads stop at the end, seeks may pass it.
struct Cursor {
    ByteView bytes;
    // May pass the byte count after a seek; read then returns an empty span and leaves it where it
    // is.
    std::int64_t position = 0;

    // Clamps both ends to the data and advances only by what it returns: with 10 bytes at position
    // 8, read(4) gives 2 bytes and leaves position at 10.
    ByteView read(std::int64_t count) {
        const auto size = static_cast<std::int64_t>(bytes.size());
        const std::int64_t begin = std::min(position, size);
        const std::int64_t end = std::min(position + count, size);
        position += end - begin;
        return bytes.subspan(static_cast<std::size_t>(begin),
                             static_cast<std::size_t>(end - begin));
    }
};

// Decodes code point by code point and drops what is not a scalar value in shortest form.
inline std::string keep_valid_utf8(ByteView bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 1;
        std::uint32_t code = lead;
        std::uint32_t minimum = 0;
        // Each lead byte sets the sequence length, its payload bits and the smallest code point
        // that length may carry, which is how overlong forms are rejected.
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            code = lead & 0x07U;
            minimum = 0x10000;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0FU;
            minimum = 0x800;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1FU;
            minimum = 0x80;
        } else if (lead >= 0x80) {
            ++i;
            continue;
        }
        // A sequence cut off by the end of the bytes fails here, before any continuation byte is
        // read.
        bool valid = i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0U) == 0x80U;
            code = (code << 6U) | (bytes[i + k] & 0x3FU);
        }
        // Example: C0 80 decodes to 0, below the two-byte minimum of 0x80, so C0 is dropped and
        // then 80 on the next pass; ED A0 80 decodes to 0xD800, a surrogate, and goes the same
        // way.
        valid = valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            ++i; // the lead byte only: any continuation bytes after it are dropped in turn
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        i += length;
    }
    return out;
}

// Well-formed UTF-8 as it is; anything else byte by byte as Windows-1252, spelled out here as
// UTF-8 text for 0x80..0x9F (its five undefined bytes as the C1 control of that value).
inline std::string info_text(ByteView bytes) {
    const std::string valid = keep_valid_utf8(bytes);
    // Any dropped byte means the value was not well-formed, and then the whole value, valid
    // sequences too, is reread below as single bytes.
    if (valid.size() == bytes.size()) {
        return valid;
    }
    static const std::array<std::string_view, 32> high = {
        "\u20AC", "\u0081", "\u201A", "\u0192", "\u201E", "\u2026", "\u2020", "\u2021",
        "\u02C6", "\u2030", "\u0160", "\u2039", "\u0152", "\u008D", "\u017D", "\u008F",
        "\u0090", "\u2018", "\u2019", "\u201C", "\u201D", "\u2022", "\u2013", "\u2014",
        "\u02DC", "\u2122", "\u0161", "\u203A", "\u0153", "\u009D", "\u017E", "\u0178"};
    std::string out;
    for (const std::uint8_t byte : bytes) {
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte < 0xA0) {
            // Indexed by the byte less 0x80, so 0x85 reads entry 5.
            out += high[byte - 0x80U];
        } else {
            // 0xA0..0xFF become the code point of the same value as two UTF-8 bytes: 0xE9 gives C3
            // A9.
            out += static_cast<char>(0xC0U | (byte >> 6U));
            out += static_cast<char>(0x80U | (byte & 0x3FU));
        }
    }
    return out;
}

// Walks the chunks as the reader must: a RIFF header naming WAVE, then chunks up to the declared
// RIFF size, reading only the first LIST of type INFO and keeping each sub-chunk whose id is a
// known tag field. A header shorter than twelve bytes, or without those ids, gives an empty
// record.
inline Metadata read_fields(ByteView bytes) {
    Metadata record;
    Cursor in{bytes};
    auto is = [](ByteView got, std::string_view text) {
        return got.size() == 4 && text_at(got, 0, text);
    };
    if (!is(in.read(4), "RIFF")) {
        return record;
    }
    const ByteView riff_size = in.read(4);
    if (riff_size.size() < 4 || !is(in.read(4), "WAVE")) {
        return record;
    }
    // The size field counts from after itself, so the walk ends 8 bytes past it: a size of 36 ends
    // at 44, however many bytes the file really has.
    const std::int64_t end = std::int64_t{le32_at(riff_size, 0)} + 8;
    while (in.position < end) {
        const ByteView id = in.read(4);
        const ByteView size_field = in.read(4);
        // A chunk header cut short by the end of the bytes ends the walk.
        if (id.size() < 4 || size_field.size() < 4) {
            break;
        }
        const std::int64_t size = le32_at(size_field, 0);
        if (is(id, "LIST")) {
            if (is(in.read(4), "INFO")) {
                // The LIST size includes the four bytes of INFO already read, hence the 4 taken
                // off.
                const std::int64_t list_end = in.position + size - 4;
                while (in.position < list_end) {
                    const ByteView sub_id = in.read(4);
                    const ByteView sub_size_field = in.read(4);
                    if (sub_id.size() < 4 || sub_size_field.size() < 4) {
                        break;
                    }
                    const std::int64_t sub_size = le32_at(sub_size_field, 0);
                    // The value is clamped only by the end of the bytes, not by the end of the
                    // list.
                    ByteView value = in.read(sub_size);
                    // Trailing NULs are not part of the value; an all-NUL value ends up empty.
                    while (!value.empty() && value.back() == 0) {
                        value = value.first(value.size() - 1);
                    }
                    const std::string key(reinterpret_cast<const char*>(sub_id.data()), 4);
                    if (const TagField* field = field_by_info_id(key)) {
                        record.set(field->key, info_text(value));
                    }
                    // An odd-sized sub-chunk is followed by one pad byte: a size of 5 moves 6
                    // bytes past the data's start in all.
                    in.position += sub_size % 2;
                }
                // Only the first INFO list is read; any later one is never reached.
                break;
            }
            // A LIST of another type is skipped whole, less the four type bytes already read.
            in.position += size - 4;
        } else {
            in.position += size;
        }
        in.position += size % 2;
    }
    return record;
}

// The file after every INFO list is removed; nullopt when it is left as it is.
inline std::optional<std::vector<std::uint8_t>> remove_info_lists(ByteView bytes) {
    // Without RIFF at 0 and WAVE at 8 the model expects the file untouched.
    if (!text_at(bytes, 0, "RIFF") || !text_at(bytes, 8, "WAVE")) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> kept;
    // The walk starts after the 12-byte header and ignores the RIFF size field, going by the bytes
    // actually there; a tail shorter than a chunk header is dropped.
    std::uint64_t position = 12;
    while (position + 8 <= bytes.size()) {
        // 64-bit arithmetic keeps a size near 2^32 from wrapping, so such a chunk simply runs past
        // the end.
        const std::uint64_t size = le32_at(bytes, position + 4);
        // The end includes the pad byte of an odd size: a chunk at 12 with size 5 ends at 12 + 8 +
        // 5 + 1 = 26.
        const std::uint64_t end = position + 8 + size + size % 2;
        const bool info = text_at(bytes, position, "LIST") && text_at(bytes, position + 8, "INFO");
        // A chunk running past the end of the bytes is dropped, as is every INFO list; position
        // still moves past it, which ends the loop.
        if (!info && end <= bytes.size()) {
            kept.insert(kept.end(), bytes.begin() + static_cast<long>(position),
                        bytes.begin() + static_cast<long>(end));
        }
        position = end;
    }
    // The new RIFF size counts WAVE and the kept chunks: 40 kept bytes give 44.
    const auto riff_size = static_cast<std::uint32_t>(kept.size() + 4);
    std::vector<std::uint8_t> out{'R',
                                  'I',
                                  'F',
                                  'F',
                                  static_cast<std::uint8_t>(riff_size & 0xFFU),
                                  static_cast<std::uint8_t>((riff_size >> 8U) & 0xFFU),
                                  static_cast<std::uint8_t>((riff_size >> 16U) & 0xFFU),
                                  static_cast<std::uint8_t>(riff_size >> 24U),
                                  'W',
                                  'A',
                                  'V',
                                  'E'};
    out.insert(out.end(), kept.begin(), kept.end());
    return out;
}

} // namespace model

inline void write_file(const std::filesystem::path& path, ByteView bytes) {
    // Truncation makes each input replace whatever was last written to the same path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes, whatever its length.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Renders a record as { key="value" ... }, used only in failure messages.
inline std::string describe(const Metadata& record) {
    std::string text = "{";
    for (const auto& [key, value] : record) {
        text += " " + key + "=\"" + value + "\"";
    }
    return text + " }";
}

// An empty string when the reader returned what the model expects, else what went wrong.
inline std::string check_reader(const std::filesystem::path& folder, ByteView input) {
    const auto path = folder / "input.wav";
    write_file(path, input);
    const Metadata got = read_riff_info(path.string());
    const Metadata expected = model::read_fields(input);
    // Reader and model must agree on every key and value, including an empty record for input that
    // is not a WAVE.
    if (!(got == expected)) {
        return "reader returned " + describe(got) + ", expected " + describe(expected);
    }
    for (const auto& [key, value] : got) {
        // Even when the model agrees, each key must be a known tag field and each value must come
        // through keep_valid_utf8 unchanged, that is, be well-formed UTF-8.
        if (field_by_key(key) == nullptr ||
            model::keep_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(value.data()),
                                             value.size())) != value) {
            return "reader returned a key or value it must not: " + key;
        }
    }
    // Reading must leave every byte of the file as it was written.
    if (read_file(path) != std::vector<std::uint8_t>(input.begin(), input.end())) {
        return "reader changed its file";
    }
    return {};
}

// An empty string when the remover wrote what the model expects and left nothing behind.
inline std::string check_remover(const std::filesystem::path& folder, ByteView input) {
    const auto path = folder / "input.wav";
    write_file(path, input);
    remove_riff_info_lists(path.string());
    // Where the model leaves the file alone, the expected bytes are the input itself.
    const auto expected = model::remove_info_lists(input).value_or(
        std::vector<std::uint8_t>(input.begin(), input.end()));
    const auto got = read_file(path);
    if (got != expected) {
        return "remover wrote " + std::to_string(got.size()) + " bytes, expected " +
               std::to_string(expected.size()) + " bytes" +
               (got.size() == expected.size() ? " with other content" : "");
    }
    // The folder must hold input.wav alone, so a temporary file left by the remover, or anything
    // put there before the call, breaks the check.
    const auto entries = std::distance(std::filesystem::directory_iterator(folder),
                                       std::filesystem::directory_iterator());
    if (entries != 1) {
        return "remover left " + std::to_string(entries - 1) + " other files in the folder";
    }
    return {};
}

} // namespace morvanta::fuzz
