// Folder checks and file URIs, with hostile paths: parent steps, NUL bytes,
// percent escapes, colons and non-ASCII names.
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "launcher/pickers/file_uri.h"

namespace {

struct UriCase {
    std::string path;
    std::string uri;
};

TEST(FileUri, EncodesAndNormalises) {
    const UriCase cases[] = {
        {"/home/user/My Mods", "file:///home/user/My%20Mods"},
        {"C:/games", "file:///C:/games"},
        {"/a/b:c", "file:///a/b%3Ac"},
        {"a:/x", "file:///a:/x"},
        {":/x", "file:///%3A/x"},
        {"/a/./b/../c", "file:///a/c"},
        {"/a/../../etc/passwd", "file:///etc/passwd"},
        {"/x/%2e%2e/%2F", "file:///x/%252e%252e/%252F"},
        {"/caf\xc3\xa9", "file:///caf%C3%A9"},
        {"/a?b#c&d;e", "file:///a%3Fb%23c%26d%3Be"},
        {std::string("/a\0b", 4), "file:///a%00b"},
        {"rel/dir", "file:///rel/dir"},
        {"", "file:///"},
        {"/~user-_.x", "file:///~user-_.x"},
    };
    for (const UriCase& c : cases) EXPECT_EQ(path_to_file_uri(c.path), c.uri) << c.path;
}

TEST(FileUri, DoubleSlashKeepsTheAuthorityForm) {
    // Two leading slashes name a network path on some systems: the URI keeps
    // the path's own "//" after "file:".
    const std::string uri = path_to_file_uri("//server/share");
    EXPECT_TRUE(uri == "file://server/share" || uri == "file:///server/share") << uri;
}

TEST(FolderUri, ChecksTheFolder) {
    kxtest::TempDir dir;
    std::filesystem::create_directory(dir / "My Mods");
    kxtest::write_text(dir / "file.txt", "x");
    std::string uri = "stale", error = "stale";

    EXPECT_TRUE(folder_to_file_uri((dir / "My Mods").c_str(), &uri, &error));
    EXPECT_EQ(uri, path_to_file_uri((dir / "My Mods").string()));
    EXPECT_NE(uri.find("My%20Mods"), std::string::npos);
    EXPECT_TRUE(error.empty());

    // A parent step that lands back on the folder is folded away.
    EXPECT_TRUE(folder_to_file_uri((dir / "My Mods" / ".." / "My Mods").c_str(), &uri, &error));
    EXPECT_EQ(uri.find(".."), std::string::npos);

    const struct {
        const char* path;
        const char* error;
    } refused[] = {
        {nullptr, "No folder selected."},
        {"", "No folder selected."},
        {"/definitely/not/here", "The selected folder does not exist."},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(folder_to_file_uri(c.path, &uri, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(uri.empty());
    }
    EXPECT_FALSE(folder_to_file_uri((dir / "file.txt").c_str(), &uri, &error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    // A folder name that merely looks escaped is taken literally.
    EXPECT_FALSE(folder_to_file_uri((dir / "My%20Mods").c_str(), &uri, &error));
    EXPECT_EQ(error, "The selected folder does not exist.");
}

TEST(FolderUri, RelativePathsUseTheWorkingDirectory) {
    kxtest::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    kxtest::ScopedCwd cwd(dir.path());
    std::string uri, error;
    ASSERT_TRUE(folder_to_file_uri("sub/../sub", &uri, &error)) << error;
    EXPECT_EQ(uri, path_to_file_uri((std::filesystem::current_path() / "sub").string()));
    EXPECT_EQ(uri.rfind("file:///", 0), 0u);
}

TEST(FolderUri, UnreadableStatusGivesTheSystemMessage) {
    // A name longer than the system allows cannot be looked at.
    const std::string long_name = "/" + std::string(5000, 'a');
    std::string uri, error;
    EXPECT_FALSE(folder_to_file_uri(long_name.c_str(), &uri, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "No folder selected.");
    EXPECT_TRUE(uri.empty());
}

}  // namespace
