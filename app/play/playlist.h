#pragma once
// The files in the order they play, which one plays, and which could not be played.
#include <string>
#include <vector>

namespace play {

class Playlist {
 public:
  Playlist(std::vector<std::string> files, bool loop) : files_(std::move(files)), loop_(loop) {}

  size_t size() const { return files_.size(); }
  const std::string& file(size_t index) const { return files_[index]; }
  // The file's name without its folders.
  std::string name(size_t index) const;

  // The file after `index` that may still play (files that failed are passed over), or
  // -1 at the end of the list; with the loop, the list starts again from its first file.
  long After(long index) const;
  // The file before `index` that may still play, or -1 before the first (with the loop,
  // the last file).
  long Before(long index) const;

  // Marks a file that could not be played: it is passed over from now on.
  void MarkFailed(size_t index);
  size_t failed() const;

 private:
  std::vector<std::string> files_;
  std::vector<bool> failed_ = std::vector<bool>(files_.size(), false);
  bool loop_;
};

}  // namespace play
