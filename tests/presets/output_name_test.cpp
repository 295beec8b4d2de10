/*
 * Tests OutputFileName, which builds an output path from a target folder, an input path, a new
 * extension and an overwrite choice, and the helpers ReplaceFileExt and FileNamePart. Each fixture
 * test works in its own folder made by mkdtemp in SetUp and removed in TearDown, and Touch writes
 * real files there, so every clash the cases check is a file on disk. Together the cases fix the
 * rule: the input's base name takes the new extension, and if that name is not usable, _1, _2 and
 * so on are tried, the lowest free number winning. Overwrite reuses only the plain name, and only
 * when it is neither the input itself, however reached, nor a name the optional predicate reports
 * as taken.
 */
#include "presets/output_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder per test, removed afterwards.
class OutputName : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X characters in place, so it gets the string's own buffer;
    // dir_ is set only after ASSERT_NE has ended the test on failure.
    std::string pattern = (fs::temp_directory_path() / "varnosk-names-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& AName) const { return (fs::path(dir_) / AName).string(); }
  void Touch(const std::string& AName, const std::string& AContent = "x") const {
    // The temporary stream is closed at the end of the statement, so the file exists with its
    // content before the next call; an existing file is truncated.
    std::ofstream(Path(AName)) << AContent;
  }
  std::string dir_;
};

TEST_F(OutputName, NumberingWithRenameAgainstOverwrite) {
  struct Case {
    std::vector<std::string> Present;
    TOverwriteChoice Choice;
    const char* Expected;
  };
  // {"a_1.mp3"} giving a.mp3 shows numbered files do not matter while the plain name is free;
  // {"a.mp3", "a_2.mp3"} giving a_1.mp3 shows the lowest free number wins, not one past the
  // highest.
  const Case cases[] = {
      {{}, ocRename, "a.mp3"},
      {{}, ocOverwrite, "a.mp3"},
      {{"a.mp3"}, ocRename, "a_1.mp3"},
      {{"a.mp3"}, ocOverwrite, "a.mp3"},
      {{"a.mp3", "a_1.mp3"}, ocRename, "a_2.mp3"},
      {{"a_1.mp3"}, ocRename, "a.mp3"},
      {{"a.mp3", "a_2.mp3"}, ocRename, "a_1.mp3"},
      {{"a.wav"}, ocRename, "a.mp3"},  // another extension is no clash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Present) + (c.Choice == ocRename ? " rename" : " over"));
    fs::path out = fs::path(dir_) / "out";
    // Each case starts from an emptied out folder so files from an earlier case cannot cause a
    // clash.
    fs::remove_all(out);
    fs::create_directories(out);
    for (const auto& name : c.Present)
      Touch("out/" + name);
    // The input's folder does not exist; only its base name is used.
    EXPECT_EQ(OutputFileName(out.string(), "/elsewhere/in/a.wav", ".mp3", c.Choice),
              (out / c.Expected).string());
  }
}

TEST_F(OutputName, ClipAviToMp4) {
  Touch("clip.mp4");
  EXPECT_EQ(OutputFileName(dir_, "/videos/clip.avi", ".mp4", ocRename), Path("clip_1.mp4"));
  EXPECT_EQ(OutputFileName(dir_, "/videos/clip.avi", ".mp4", ocOverwrite), Path("clip.mp4"));
}

TEST_F(OutputName, NeverTheInputItself) {
  Touch("a.mp3", "the source");
  const std::string input = Path("a.mp3");
  // Same folder, same extension: overwrite would destroy the source.
  EXPECT_EQ(OutputFileName(dir_, input, ".mp3", ocOverwrite), Path("a_1.mp3"));
  EXPECT_EQ(OutputFileName(dir_, input, ".mp3", ocRename), Path("a_1.mp3"));
  Touch("a_1.mp3");
  EXPECT_EQ(OutputFileName(dir_, input, ".mp3", ocOverwrite), Path("a_2.mp3"));
  // The folder spelt differently still names the same file.
  EXPECT_EQ(OutputFileName(dir_ + "/", input, ".mp3", ocOverwrite), Path("a_2.mp3"));
  // The result keeps the folder as it was spelt, "/./" included, while the check against the input
  // still finds the same file.
  EXPECT_EQ(OutputFileName(dir_ + "/./", input, ".mp3", ocOverwrite), dir_ + "/./a_2.mp3");

  // Through a link to the folder, and an output name that is a hard link to the input.
  fs::create_directory_symlink(dir_, Path("alias"));
  // Through the linked folder a.mp3 is still the input and a_1.mp3 exists, so overwrite moves on
  // to a_2.
  EXPECT_EQ(OutputFileName(Path("alias"), input, ".mp3", ocOverwrite), Path("alias") + "/a_2.mp3");
  fs::create_directory(Path("other"));
  fs::create_hard_link(input, Path("other/a.mp3"));
  // The hard link shares the input's file, so even in another folder its name counts as the input;
  // a_1 is free there.
  EXPECT_EQ(OutputFileName(Path("other"), input, ".mp3", ocOverwrite), Path("other/a_1.mp3"));

  // A different extension is a different file: overwrite keeps the plain name.
  Touch("a.ogg");
  EXPECT_EQ(OutputFileName(dir_, input, ".ogg", ocOverwrite), Path("a.ogg"));
  // Reading the source back proves no call above wrote to the input.
  std::ifstream source(input);
  std::string content;
  std::getline(source, content);
  EXPECT_EQ(content, "the source");
}

TEST_F(OutputName, DanglingLinkCountsAsPresent) {
  // The link's target does not exist, yet the name still counts as present and numbering starts.
  fs::create_symlink(Path("missing-target"), Path("a.mp3"));
  EXPECT_EQ(OutputFileName(dir_, "/in/a.wav", ".mp3", ocRename), Path("a_1.mp3"));
}

TEST_F(OutputName, NamesTakenByOthersAreSkipped) {
  std::set<std::string> taken = {Path("a.mp3"), Path("a_1.mp3")};
  auto is_taken = [&](const std::string& p) { return taken.count(p) > 0; };
  EXPECT_EQ(OutputFileName(dir_, "/in/a.wav", ".mp3", ocRename, is_taken), Path("a_2.mp3"));
  // Overwriting a file on disk is the user's choice; taking another row's name is not.
  EXPECT_EQ(OutputFileName(dir_, "/in/a.wav", ".mp3", ocOverwrite, is_taken), Path("a_2.mp3"));
  Touch("a_2.mp3");
  // Overwrite applies only to the plain name: once numbering starts, a numbered name must be free
  // both on disk and for the predicate, so a_2.mp3 on disk pushes the result to a_3.
  EXPECT_EQ(OutputFileName(dir_, "/in/a.wav", ".mp3", ocOverwrite, is_taken), Path("a_3.mp3"));
  // A predicate that claims everything ends the search with no name.
  EXPECT_EQ(
      OutputFileName(dir_, "/in/a.wav", ".mp3", ocRename, [](const std::string&) { return true; }),
      "");
}

TEST_F(OutputName, BaseNames) {
  struct Case {
    const char* Input;
    const char* Expected;
  };
  const Case cases[] = {
      {"/in/my.holiday.clip.avi", "my.holiday.clip.mp4"},
      {"/in/noext", "noext.mp4"},
      {"/in.d/noext", "noext.mp4"},
      {"/in/.hidden", ".hidden.mp4"},
      {"relative.avi", "relative.mp4"},
      {"/in/视频 文件.avi", "视频 文件.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OutputFileName(dir_, c.Input, ".mp4", ocRename), Path(c.Expected)) << c.Input;
  // An empty input, or one ending in a slash, has no file name, and the result is empty.
  EXPECT_EQ(OutputFileName(dir_, "", ".mp4", ocRename), "");
  EXPECT_EQ(OutputFileName(dir_, "/in/", ".mp4", ocRename), "");
}

// Only a dot in the last path component starts an extension, a leading dot of a hidden name does
// not, and an empty name yields the bare extension.
TEST(ReplaceFileExt, SwapsTheLastExtension) {
  struct Case {
    const char* Name;
    const char* Ext;
    const char* Expected;
  };
  const Case cases[] = {
      {"a.mp3", ".ra", "a.ra"},
      {"a.mp3", ".flac", "a.flac"},
      {"a.b.mp3", ".ra", "a.b.ra"},
      {"noext", ".mp4", "noext.mp4"},
      {"dir.d/noext", ".mp4", "dir.d/noext.mp4"},
      {".hidden", ".mp4", ".hidden.mp4"},
      {"", ".mp4", ".mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceFileExt(c.Name, c.Ext), c.Expected) << c.Name;
  // FileNamePart returns the text after the last slash, or the whole text when there is none.
  EXPECT_EQ(FileNamePart("/a/b/c.mp3"), "c.mp3");
  EXPECT_EQ(FileNamePart("c.mp3"), "c.mp3");
}

}  // namespace
