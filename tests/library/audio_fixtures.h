// Small audio files with pictures in their tags, made for the tests: the container bytes are
// written by hand (just enough for TagLib to accept them) and the pictures by TagLib itself.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

namespace kestova::testing {

struct FixturePicture {
  int type;  // ID3 numbering: 3 front cover, 4 back cover
  std::string mime_type;
  std::string data;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline TagLib::ByteVector byte_vector(const std::string& bytes) {
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Ten silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz) with the pictures in an ID3v2 tag.
inline void write_mp3(const std::filesystem::path& path,
                      const std::vector<FixturePicture>& pictures) {
  std::string frames;
  for (int i = 0; i < 10; ++i) {
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frames += frame;
  }
  write_bytes(path, frames);
  TagLib::MPEG::File file(path.c_str());
  for (const auto& p : pictures) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type));
    frame->setMimeType(p.mime_type);
    frame->setPicture(byte_vector(p.data));
    file.ID3v2Tag(/*create=*/true)->addFrame(frame);
  }
  file.save();
}

// "fLaC", a STREAMINFO block and the pictures as FLAC picture blocks.
inline void write_flac(const std::filesystem::path& path,
                       const std::vector<FixturePicture>& pictures) {
  std::string info(34, '\0');
  info[0] = '\x10';  // block sizes 4096
  info[2] = '\x10';
  info[10] = '\x0A';  // 44100 Hz, 2 channels, 16 bits
  info[11] = '\xC4';
  info[12] = '\x42';
  info[13] = '\xF0';
  std::string bytes = "fLaC";
  bytes += std::string("\x80\x00\x00\x22", 4) + info;
  write_bytes(path, bytes);
  TagLib::FLAC::File file(path.c_str());
  for (const auto& p : pictures) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type));
    picture->setMimeType(p.mime_type);
    picture->setData(byte_vector(p.data));
    file.addPicture(picture);
  }
  file.save();
}

// An "ftyp" box and a "moov" box holding only its header, with PNG cover art.
inline void write_m4a_with_png_cover(const std::filesystem::path& path, const std::string& png) {
  const auto box = [](const std::string& type, const std::string& body) {
    const uint32_t size = static_cast<uint32_t>(body.size() + 8);
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
    return out + type + body;
  };
  // mvhd, version 0: time scale 1000, rate 1.0, volume 1.0, the unity matrix, next track 2.
  std::string mvhd(100, '\0');
  mvhd[14] = '\x03';
  mvhd[15] = '\xE8';
  mvhd[21] = '\x01';
  mvhd[24] = '\x01';
  mvhd[37] = '\x01';
  mvhd[53] = '\x01';
  mvhd[68] = '\x40';
  mvhd[99] = '\x02';
  write_bytes(path,
              box("ftyp", std::string("M4A \0\0\0\0M4A ", 12)) + box("moov", box("mvhd", mvhd)));
  TagLib::MP4::File file(path.c_str());
  TagLib::MP4::CoverArtList covers;
  covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, byte_vector(png)));
  file.tag()->setItem("covr", covers);
  file.save();
}

}  // namespace kestova::testing
