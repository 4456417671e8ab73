// Compressed dump files: zstd (libzstd) and gzip (zlib) written as a stream, and read back by
// recognising the format from the file's first bytes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kestrin::dump {

enum class Compression { kNone, kZstd, kGzip };

// "zstd", "gzip" or "none" as a Compression; false for any other text.
bool ParseCompression(std::string_view name, Compression& compression);

// The compression of data that starts with `head` (its first bytes, at least 4 when there are).
Compression RecognisedCompression(std::string_view head);

// Writes data to an open stdio stream (not owned), compressed as chosen. Finish ends the stream;
// an encoder destroyed before Finish leaves the output unfinished, which a reader then refuses.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // False, with the reason in `error`, when compressing or writing failed.
  virtual bool Write(std::string_view data, std::string& error) = 0;
  virtual bool Finish(std::string& error) = 0;
};
std::unique_ptr<Encoder> MakeEncoder(Compression compression, std::FILE* out);

// Copies `in` to `out` (neither owned), decompressing it when its first bytes say it is
// compressed. False, with the reason in `error`, when the data is damaged, cut or unreadable.
bool CopyDecompressed(std::FILE* in, std::FILE* out, std::string& error);

}  // namespace kestrin::dump
