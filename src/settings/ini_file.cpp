/*
 * Reads and writes single key values of an INI text file with no caching: each call reads the
 * whole file, splits it into lines with Parse and finds the key, or the place for it, with Locate.
 * A write then rebuilds the text and replaces the file through a temporary file and a rename.
 * Classify decides for each line whether it is a section header, a key line or anything else, and
 * reading and writing both rely on it, so they agree on what counts as a key. A write keeps the
 * byte-order mark and the line end found on the first line, and leaves the content of every other
 * line as it was.
 */
#include "settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

// UTF-8 byte-order mark: Parse strips it and remembers it so that a write can put it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Only spaces and tabs count as blanks, so other whitespace, such as a vertical tab, stays part of
// a name or value.
constexpr std::string_view kBlanks = " \t";

// An all-blank text gives an empty view; otherwise the slice from the first to the last non-blank
// byte, e.g. "  a b \t" gives "a b".
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// ASCII-only case folding: "Options" equals "OPTIONS", but bytes above 127, such as UTF-8 names,
// must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z')
      y += 'a' - 'A';
    if (x != y)
      return false;
  }
  return true;
}

enum class TLineKind { Other, Section, Key };

struct TLineInfo {
  TLineKind Kind = TLineKind::Other;
  std::string_view Name;   // section or key name, trimmed
  std::string_view Value;  // key lines only, trimmed
};

// Blank lines and comments (';' or '#' after leading blanks) are Other. A '[' line is a section
// only when a ']' follows, and text after the first ']' is ignored; "[abc=1" without ']' is Other,
// not a key. A key's name is the text before the first '=', so "a=b=c" gives name "a" and value
// "b=c". An empty name makes the line Other.
TLineInfo Classify(std::string_view line) {
  TLineInfo info;
  const auto text = Trim(line);
  if (text.empty() || text.front() == ';' || text.front() == '#')
    return info;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close != std::string_view::npos) {
      info.Kind = TLineKind::Section;
      info.Name = Trim(text.substr(1, close - 1));
    }
    return info;
  }
  const auto eq = text.find('=');
  if (eq == std::string_view::npos)
    return info;
  info.Name = Trim(text.substr(0, eq));
  if (info.Name.empty())
    return info;
  info.Kind = TLineKind::Key;
  info.Value = Trim(text.substr(eq + 1));
  return info;
}

// The file split into lines without their line ends; Eol is the line end the file uses.
struct TIniText {
  bool Bom = false;
  std::string Eol = "\n";
  std::vector<std::string> Lines;
};

// Splits on '\n' only and cuts one trailing '\r' from each line. A final line end adds no empty
// line, because the loop stops at content.size(). For example, "a\r\nb" gives the lines "a" and
// "b" with Eol "\r\n". Empty content gives no lines.
TIniText Parse(std::string_view content) {
  TIniText text;
  if (content.substr(0, kBom.size()) == kBom) {
    text.Bom = true;
    content.remove_prefix(kBom.size());
  }
  size_t start = 0;
  bool first = true;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated)
      end = content.size();
    auto line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      // Only the first line decides the line end; a one-line file with no line end keeps "\n".
      if (first && terminated)
        text.Eol = "\r\n";
    }
    first = false;
    text.Lines.emplace_back(line);
    start = end + 1;
  }
  return text;
}

// Where a key is, or where it would go. Key: index of the first line holding the key in a
// section of that name, if any. Insert: the line index after the last non-blank line of the
// first section of that name, if there is such a section.
struct TKeyPlace {
  std::optional<size_t> Key;
  std::optional<size_t> Insert;
};

// Sections of the same name may repeat. Keys are searched in all of them in file order, and the
// first match returns at once, but the insert point is tracked only in the first such section.
// Keys above the first header belong to no section and are never found. Insert moves past every
// non-blank line of that section, comments included, so a new key lands after the section's last
// content and before any blank lines that separate it from the next section.
TKeyPlace Locate(const TIniText& text, std::string_view section, std::string_view key) {
  TKeyPlace place;
  bool in_section = false;
  bool in_first_section = false;
  for (size_t i = 0; i < text.Lines.size(); ++i) {
    const auto info = Classify(text.Lines[i]);
    if (info.Kind == TLineKind::Section) {
      in_section = SameName(info.Name, section);
      in_first_section = in_section && !place.Insert;
      if (in_first_section)
        place.Insert = i + 1;
      continue;
    }
    if (in_first_section && !Trim(text.Lines[i]).empty())
      place.Insert = i + 1;
    if (in_section && info.Kind == TLineKind::Key && SameName(info.Name, key)) {
      place.Key = i;
      return place;
    }
  }
  return place;
}

enum class TReadResult { Ok, Missing, Failed };

// Missing is returned only for ENOENT or ENOTDIR, so callers treat an absent file as empty but
// never overwrite a file that exists and cannot be opened. A directory or other non-regular file
// is Failed. mode receives the permission bits (07777) so that a rewrite can keep them. Reads
// interrupted by EINTR are retried.
TReadResult ReadWholeFile(const std::string& path, std::string& content, mode_t* mode) {
  content.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? TReadResult::Missing : TReadResult::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return TReadResult::Failed;
  }
  if (mode)
    *mode = st.st_mode & 07777;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ::close(fd);
      return TReadResult::Failed;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return TReadResult::Ok;
}

// Loops because write may accept fewer bytes than asked. EINTR retries; any other error fails.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Replaces the file at path by data through a temporary file in the same folder.
bool ReplaceFile(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
  const std::filesystem::path target(path);
  // The hidden name ".<name>.XXXXXX" sits in the target's own folder, so the later rename stays
  // within one file system. mkostemp replaces the X's and creates the file exclusively.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  // The permission bits are set before any data is written: the old file's bits when it existed,
  // 0644 for a new file, in place of mkostemp's owner-only mode. fsync runs before the rename so
  // the content is on disk before the name points at it.
  bool ok = ::fchmod(fd, mode.value_or(0644)) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is always released, and its own
  // error also counts as a failure.
  ok = ::close(fd) == 0 && ok;
  if (ok)
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed and the target is left as it was.
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename durable. A path with no folder part uses ".". A failure
  // here does not change the result, because the file has already been replaced.
  const auto folder =
      target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// A '\r' or '\n' inside a name or value would split the stored line, so WriteString refuses either
// one.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

TIniFile::TIniFile(std::string AFileName) : FFileName(std::move(AFileName)) {}

// A missing or unreadable file gives ADefault, just like a missing key. Names are trimmed the same
// way as the file's own, and the first matching key's trimmed value is returned, e.g. "  Dir =
// /tmp/x  " gives "/tmp/x".
std::string TIniFile::ReadString(std::string_view Section, std::string_view Key,
                                 std::string_view ADefault) const {
  std::string content;
  if (ReadWholeFile(FFileName, content, nullptr) != TReadResult::Ok)
    return std::string(ADefault);
  const auto text = Parse(content);
  const auto place = Locate(text, Trim(Section), Trim(Key));
  if (!place.Key)
    return std::string(ADefault);
  return std::string(Classify(text.Lines[*place.Key]).Value);
}

bool TIniFile::WriteString(std::string_view Section, std::string_view Key, std::string_view Value) {
  try {
    Section = Trim(Section);
    Key = Trim(Key);
    // Each refusal keeps the line in a shape Classify reads back unchanged. A key starting with
    // '[', ';' or '#' would read as a header or comment; '=' in a key would move the split point;
    // ']' in a section name would end the header early; and outer blanks in a value would be
    // trimmed away on reading.
    if (Key.empty() || HasLineBreak(Section) || HasLineBreak(Key) || HasLineBreak(Value) ||
        Section.find(']') != std::string_view::npos || Key.find('=') != std::string_view::npos ||
        Key.front() == '[' || Key.front() == ';' || Key.front() == '#' ||
        Trim(Value).size() != Value.size())
      return false;

    // A symbolic link stays a link: the file it points at is replaced.
    std::string path = FFileName;
    std::error_code ec;
    // A rename would otherwise put a regular file in place of the link. weakly_canonical resolves
    // the whole chain even when the final target does not exist yet.
    if (std::filesystem::is_symlink(path, ec)) {
      const auto resolved = std::filesystem::weakly_canonical(path, ec);
      if (ec)
        return false;
      path = resolved.string();
    }

    std::string content;
    mode_t mode = 0;
    const auto read = ReadWholeFile(path, content, &mode);
    // A Missing file is acceptable: the write starts from an empty text and the new file gets
    // 0644. Only a read error stops the write, so an existing file that cannot be read is never
    // replaced.
    if (read == TReadResult::Failed)
      return false;
    auto text = Parse(content);

    std::string line = std::string(Key) + "=" + std::string(Value);
    const auto place = Locate(text, Section, Key);
    if (place.Key) {
      // An existing key keeps the spelling of its stored name, e.g. writing "thread_count" over
      // "Thread_Count=2" gives "Thread_Count=<value>". Only the first occurrence changes; later
      // duplicates stay as they are.
      line = std::string(Classify(text.Lines[*place.Key]).Name) + "=" + std::string(Value);
      text.Lines[*place.Key] = std::move(line);
    } else if (place.Insert) {
      text.Lines.insert(text.Lines.begin() + static_cast<std::ptrdiff_t>(*place.Insert),
                        std::move(line));
    } else {
      // When no section of that name exists, a new header and the key are appended at the end of
      // the file.
      text.Lines.push_back("[" + std::string(Section) + "]");
      text.Lines.push_back(std::move(line));
    }

    std::string out;
    if (text.Bom)
      out += kBom;
    // Every line, the last one included, ends with the file's Eol, so a last line that had no line
    // end gains one.
    for (const auto& l : text.Lines) {
      out += l;
      out += text.Eol;
    }
    // The old mode is passed on only when the file existed.
    return ReplaceFile(path, out,
                       read == TReadResult::Ok ? std::optional<mode_t>(mode) : std::nullopt);
  } catch (...) {
    // Out of memory or a file system error thrown by the library: reported as a failed write.
    return false;
  }
}
