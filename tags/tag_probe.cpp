#include "tags/tag_transfer.hpp"

#include <FLAC/metadata.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstring.h>

#include <cstdlib>
#include <exception>
#include <memory>

namespace morvanta {

namespace {

// An ID3v2 tag built in memory, rendered and parsed back must keep its title: this exercises
// the frame factory and the renderer that the WAV tag code relies on.
bool taglib_round_trips() {
    TagLib::ID3v2::Tag tag;
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
        TagLib::ByteVector("TIT2"), TagLib::String::UTF8);
    frame->setText(TagLib::String("probe", TagLib::String::UTF8));
    tag.addFrame(frame.release());
    const TagLib::ByteVector rendered = tag.render(TagLib::ID3v2::v3);
    if (rendered.size() < 10 || !rendered.startsWith("ID3")) {
        return false;
    }
    return tag.title() == TagLib::String("probe");
}

struct MetadataObjectDeleter {
    void operator()(FLAC__StreamMetadata* object) const { FLAC__metadata_object_delete(object); }
};

// A VORBIS_COMMENT block that accepts an entry, and a metadata chain that can be created: the
// two parts of libFLAC's metadata interface that the tag phases use.
bool libflac_metadata_usable() {
    const std::unique_ptr<FLAC__StreamMetadata, MetadataObjectDeleter> block(
        FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!block) {
        return false;
    }
    FLAC__StreamMetadata_VorbisComment_Entry entry{};
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, "TITLE", "probe")) {
        return false;
    }
    // copy = false hands the entry's buffer to the block.
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, false)) {
        std::free(entry.entry);
        return false;
    }
    if (FLAC__metadata_object_vorbiscomment_find_entry_from(block.get(), 0, "title") != 0) {
        return false;
    }
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (chain == nullptr) {
        return false;
    }
    FLAC__metadata_chain_delete(chain);
    return true;
}

} // namespace

bool probe_tag_library() {
    try {
        return taglib_round_trips() && libflac_metadata_usable();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace morvanta
