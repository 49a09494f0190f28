#include "tags/wav_id3_chunk.hpp"

#include "platform/paths.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

namespace morvanta {

namespace {

constexpr std::streamoff riff_header_size = 12;
constexpr std::streamoff chunk_header_size = 8;
constexpr std::streamoff id3_header_size = 10;
constexpr std::string_view upper_case_id3 = "ID3 ";
constexpr std::string_view lower_case_id3 = "id3 ";

std::streamoff little_endian_u32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::streamoff>(value);
}

// TagLib stops its chunk list at an id with a byte outside 32..127; so do we, so that both walks
// see the same chunks.
bool is_chunk_id(std::string_view id) {
    return std::ranges::all_of(id, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 32 && byte <= 127;
    });
}

} // namespace

RiffWaveHeader _check_riff_wave_header(const std::string& wav_file_path) {
    try {
        std::ifstream file(path_from_utf8(wav_file_path), std::ios::binary);
        if (!file) {
            return RiffWaveHeader::unreadable;
        }
        std::array<char, riff_header_size> header{};
        if (!file.read(header.data(), header.size())) {
            return file.bad() ? RiffWaveHeader::unreadable : RiffWaveHeader::absent;
        }
        const std::string_view bytes(header.data(), header.size());
        return bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE"
                   ? RiffWaveHeader::present
                   : RiffWaveHeader::absent;
    } catch (const std::exception&) {
        return RiffWaveHeader::unreadable;
    }
}

std::optional<std::size_t> _lower_case_id3_chunk_ids(const std::string& wav_file_path) {
    try {
        std::fstream file(path_from_utf8(wav_file_path),
                          std::ios::in | std::ios::out | std::ios::binary);
        if (!file || !file.seekg(0, std::ios::end)) {
            return std::nullopt;
        }
        const std::streamoff length = file.tellg();
        if (length < 0) {
            return std::nullopt;
        }

        std::vector<std::streamoff> found;
        std::streamoff position = riff_header_size;
        while (position + chunk_header_size <= length) {
            std::array<char, chunk_header_size> header{};
            if (!file.seekg(position) || !file.read(header.data(), header.size())) {
                return std::nullopt;
            }
            const std::string_view id(header.data(), 4);
            const std::streamoff size = little_endian_u32(header.data() + 4);
            if (!is_chunk_id(id) || position + chunk_header_size + size > length) {
                break;
            }
            if (id == upper_case_id3 && size >= id3_header_size) {
                // Only a chunk that holds an ID3v2 tag is ours to rename.
                std::array<char, 3> magic{};
                if (!file.read(magic.data(), magic.size())) {
                    return std::nullopt;
                }
                if (std::string_view(magic.data(), magic.size()) == "ID3") {
                    found.push_back(position);
                }
            }
            position += chunk_header_size + size;
            if (position % 2 == 1 && position < length) {
                // TagLib skips the pad byte after an odd size when it is zero, or when a valid
                // chunk id follows it (some writers put junk there); otherwise it takes the next
                // chunk to start right away, as written by tools that leave the pad out.
                std::array<char, 5> after{};
                if (!file.seekg(position)) {
                    return std::nullopt;
                }
                file.read(after.data(), after.size());
                const std::streamsize got = file.gcount();
                if (file.bad()) {
                    return std::nullopt;
                }
                file.clear();
                if (after[0] == 0 ||
                    (got == 5 && is_chunk_id(std::string_view(after.data() + 1, 4)))) {
                    ++position;
                }
            }
        }

        for (const std::streamoff chunk : found) {
            if (!file.seekp(chunk) ||
                !file.write(lower_case_id3.data(),
                            static_cast<std::streamsize>(lower_case_id3.size()))) {
                return std::nullopt;
            }
        }
        file.close();
        if (file.fail()) {
            return std::nullopt;
        }
        return found.size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace morvanta
