/*
 * Turns the cover in an audio file's tags into a data URL. TagLib opens the file, read_pictures
 * finds its concrete type, and the add_ helper for each tag kind appends what it holds to one list
 * of Picture. The choice is then made on that list alone, without regard to format. The order of
 * appending matters, because it decides between several front covers and supplies the fallback
 * when there is none.
 */
#include "library/cover_art.h"

#include <vector>

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace kestova {
namespace {

constexpr int kFrontCover = 3;  // the same number in ID3v2, FLAC and ASF

// The common form to which every tag kind is reduced, so that choosing and encoding need no
// format-specific code.
struct Picture {
  bool front_cover = false;
  std::string mime_type;  // empty when the tag names none
  TagLib::ByteVector data;
};

std::string utf8(const TagLib::String& text) { return text.to8Bit(/*unicode=*/true); }

void add_id3v2(std::vector<Picture>& out, TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return;
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // A frame filed under APIC may be held as another frame class, so the cast is checked and such
    // a frame skipped.
    if (picture == nullptr) continue;
    out.push_back({picture->type() == kFrontCover, utf8(picture->mimeType()), picture->picture()});
  }
}

// Serves both a FLAC file's own picture blocks and the pictures in a Xiph comment, which TagLib
// hands out as the same type.
void add_flac(std::vector<Picture>& out, const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
  for (const TagLib::FLAC::Picture* picture : pictures) {
    out.push_back({picture->type() == kFrontCover, utf8(picture->mimeType()), picture->data()});
  }
}

void add_xiph(std::vector<Picture>& out, TagLib::Ogg::XiphComment* comment) {
  if (comment != nullptr) add_flac(out, comment->pictureList());
}

void add_mp4(std::vector<Picture>& out, TagLib::MP4::Tag* tag) {
  if (tag == nullptr || !tag->contains("covr")) return;
  // MP4 cover art carries no picture type, only one of four image formats.
  for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList()) {
    std::string mime;
    switch (art.format()) {
      case TagLib::MP4::CoverArt::JPEG:
        mime = "image/jpeg";
        break;
      case TagLib::MP4::CoverArt::PNG:
        mime = "image/png";
        break;
      case TagLib::MP4::CoverArt::BMP:
        mime = "image/bmp";
        break;
      case TagLib::MP4::CoverArt::GIF:
        mime = "image/gif";
        break;
      // An unlisted format leaves the MIME type empty; the picture still takes its place in the
      // list, and if chosen it yields no cover.
      default:
        break;
    }
    // Never marked as a front cover, so for MP4 the first picture in the list is the one chosen.
    out.push_back({false, mime, art.data()});
  }
}

void add_asf(std::vector<Picture>& out, TagLib::ASF::Tag* tag) {
  if (tag == nullptr || !tag->contains("WM/Picture")) return;
  for (const TagLib::ASF::Attribute& attribute : tag->attribute("WM/Picture")) {
    const TagLib::ASF::Picture picture = attribute.toPicture();
    // An attribute under this name that does not hold a readable picture is passed over.
    if (!picture.isValid()) continue;
    out.push_back({picture.type() == kFrontCover, utf8(picture.mimeType()), picture.picture()});
  }
}

// Tries the concrete file types in turn, as each reaches its tags through different calls. A type
// not listed here gives an empty list, which the caller takes as no cover.
std::vector<Picture> read_pictures(TagLib::File* file) {
  std::vector<Picture> out;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (mpeg->hasID3v2Tag()) add_id3v2(out, mpeg->ID3v2Tag());
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    // A FLAC file can carry pictures in three places, and all are gathered: a back cover in a
    // picture block followed by a front cover in the ID3v2 tag gives the list back, front, and the
    // front cover wins.
    add_flac(out, flac->pictureList());
    if (flac->hasXiphComment()) add_xiph(out, flac->xiphComment());
    if (flac->hasID3v2Tag()) add_id3v2(out, flac->ID3v2Tag());
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    add_xiph(out, vorbis->tag());
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    add_xiph(out, opus->tag());
  } else if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
    add_xiph(out, speex->tag());
  } else if (auto* ogg_flac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
    add_xiph(out, ogg_flac->tag());
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    add_mp4(out, mp4->tag());
  } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
    add_asf(out, asf->tag());
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (wav->hasID3v2Tag()) add_id3v2(out, wav->ID3v2Tag());
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) add_id3v2(out, aiff->tag());
  }
  return out;
}

}  // namespace

std::optional<std::string> read_cover_art_data_url(const std::filesystem::path& path) {
  try {
    // The audio properties are not needed for a picture, so reading them is skipped. `ref` owns
    // the file object and must outlive the use of ref.file().
    TagLib::FileRef ref(path.c_str(), /*readAudioProperties=*/false);
    if (ref.isNull() || !ref.file()->isValid()) return std::nullopt;
    const std::vector<Picture> pictures = read_pictures(ref.file());
    if (pictures.empty()) return std::nullopt;
    // Points into `pictures`, which is const and so cannot reallocate under it. The first entry
    // stands unless a front cover is found; the break keeps the earliest of several.
    const Picture* chosen = &pictures.front();
    for (const Picture& picture : pictures) {
      if (picture.front_cover) {
        chosen = &picture;
        break;
      }
    }
    if (chosen->mime_type.empty()) return std::nullopt;
    const std::string mime = chosen->mime_type == "image/jpg" ? "image/jpeg" : chosen->mime_type;
    const TagLib::ByteVector base64 = chosen->data.toBase64();
    // The size is passed along because a ByteVector is a counted buffer, not a C string. Base64
    // makes 4 characters of every 3 bytes begun, so 4 bytes of picture become 8 characters, the
    // last two being padding.
    return "data:" + mime + ";base64," + std::string(base64.data(), base64.size());
  } catch (...) {
    // A tag reader failure only means there is no cover to show.
    return std::nullopt;
  }
}

}  // namespace kestova
