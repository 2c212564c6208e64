// Tests of the user preset folder: creation, listing order and extensions, look-ups, rename and delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qel/common/preset_loader.h"
#include "tests/support/home_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/tool_runner.h"

using qel::PresetLoader;
namespace stdfs = std::filesystem;

namespace {

// Gives each test an empty temporary home and a PresetLoader that has not scanned yet. The
// loader's state is static and the tests read it directly, so every check depends on the calls
// made earlier in the same test.
class PresetFolder : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // The list and the flag outlive a test. With s_loaded still true, load_presets() would
        // keep the paths of the previous test's folder instead of scanning the new one.
        PresetLoader::s_presets.clear();
        PresetLoader::s_loaded = false;
    }
    stdfs::path dir() const { return product_folder() / "presets"; }
    // Creates the folder on first use. The temporary stream closes at the end of its statement, so
    // the content is on disk before the loader scans. An existing file of that name is
    // overwritten.
    void add(const std::string& name, const std::string& content = "x") {
        stdfs::create_directories(dir());
        std::ofstream(dir() / name) << content;
    }
    // The fixture folder of mixed entries.
    void add_mixed() {
        for (const char* name : {"b.qel", "a.tn4", "c.txt", "d.qelp"}) add(name);
    }
    std::string path_of(const std::string& name) const { return (dir() / name).string(); }
};

}  // namespace

TEST_F(PresetFolder, MissingFolderIsCreated) {
    EXPECT_EQ(PresetLoader::get_preset_dir(), dir().string());
    EXPECT_FALSE(PresetLoader::has_presets());
    EXPECT_TRUE(stdfs::is_directory(dir()));
    // An empty folder counts as a finished scan: the flag is set although has_presets() is false.
    EXPECT_TRUE(PresetLoader::s_loaded);
}

TEST_F(PresetFolder, FolderThatCannotBeCreatedFailsAndRetries) {
    // Only the parent is created, because the next line needs the product folder's own path free
    // for a plain file. That file then blocks the creation of "presets" below it.
    stdfs::create_directories(product_folder().parent_path());
    std::ofstream(product_folder()) << "a file where the folder belongs";
    EXPECT_FALSE(PresetLoader::load_presets());
    // The flag must stay false after a failure. Otherwise the second load_presets() would take the
    // list as loaded and not try the folder again.
    EXPECT_FALSE(PresetLoader::s_loaded);
    stdfs::remove(product_folder());
    EXPECT_TRUE(PresetLoader::load_presets());
}

TEST_F(PresetFolder, ListsPresetExtensionsSortedAndLogsEveryEntry) {
    add_mixed();
    // Extensions are compared with their case, so this file is logged but not listed. The
    // directory made next is listed, because its name ends in a preset extension.
    add("e.QEL");
    stdfs::create_directories(dir() / "folder.tn4");
    LogCapture log;
    ASSERT_TRUE(PresetLoader::load_presets());
    const std::vector<std::string> expected = {path_of("a.tn4"), path_of("b.qel"), path_of("d.qelp"),
                                               path_of("folder.tn4")};
    EXPECT_EQ(PresetLoader::s_presets, expected);
    for (const char* name : {"a.tn4", "b.qel", "c.txt", "d.qelp", "e.QEL", "folder.tn4"})
        EXPECT_EQ(log.count("info Preset: " + path_of(name)), 1) << name;
    EXPECT_EQ(PresetLoader::preset_name(0), "a");
    EXPECT_EQ(PresetLoader::preset_path(2), path_of("d.qelp"));
}

TEST_F(PresetFolder, IndexesOutOfRangeGiveEmptyAnswers) {
    add_mixed();
    PresetLoader::load_presets();
    // Four files exist but c.txt is no preset, so the valid indexes are 0 to 2 and 3 is the first
    // one past the end. -1 is also what get_id_by_name() returns when nothing matches.
    for (int index : {-1, 3, 1000}) {
        EXPECT_EQ(PresetLoader::preset_name(index), "") << index;
        EXPECT_EQ(PresetLoader::preset_path(index), "") << index;
        EXPECT_FALSE(PresetLoader::preset_delete(index)) << index;
        EXPECT_FALSE(PresetLoader::preset_rename(index, "zz")) << index;
    }
}

TEST_F(PresetFolder, LookUpByContainedText) {
    add_mixed();
    EXPECT_EQ(PresetLoader::get_id_by_name("a"), -1);  // no scan yet
    PresetLoader::load_presets();
    // The text is searched in the full path and the first match wins. The order here is a.tn4,
    // b.qel, d.qelp, which gives 1.
    EXPECT_EQ(PresetLoader::get_id_by_name("b.qel"), 1);
    EXPECT_EQ(PresetLoader::get_id_by_name("presets"), 0);  // folder name common to all paths
    EXPECT_EQ(PresetLoader::get_id_by_name(""), 0);
    EXPECT_EQ(PresetLoader::get_id_by_name("c.txt"), -1);
}

TEST_F(PresetFolder, NewFilesAppearOnlyAfterReload) {
    add_mixed();
    PresetLoader::load_presets();
    // This name sorts before a.tn4, so the reload moves every older entry up by one. An index kept
    // across reload() then means another preset.
    add("0.tn4");
    PresetLoader::load_presets();
    EXPECT_EQ(PresetLoader::s_presets.size(), 3u);
    ASSERT_TRUE(PresetLoader::reload());
    EXPECT_EQ(PresetLoader::s_presets.size(), 4u);
    EXPECT_EQ(PresetLoader::preset_name(0), "0");
}

TEST_F(PresetFolder, DeleteRemovesTheFileAndRescans) {
    add_mixed();
    PresetLoader::load_presets();
    ASSERT_TRUE(PresetLoader::preset_delete(1));
    EXPECT_FALSE(stdfs::exists(dir() / "b.qel"));
    EXPECT_EQ(PresetLoader::s_presets, (std::vector<std::string>{path_of("a.tn4"), path_of("d.qelp")}));
    // A file another program already removed still counts as deleted.
    stdfs::remove(dir() / "a.tn4");
    // The list still holds a.tn4 at index 0 here, since the file went away behind the loader's
    // back. The call succeeds and its rescan drops the entry.
    EXPECT_TRUE(PresetLoader::preset_delete(0));
    EXPECT_EQ(PresetLoader::s_presets, (std::vector<std::string>{path_of("d.qelp")}));
}

TEST_F(PresetFolder, RenameKeepsTheEntrysExtensionAndIndex) {
    add_mixed();
    PresetLoader::load_presets();
    // The later renames rely on the list keeping its order: after this one it is zz.tn4, b.qel,
    // d.qelp, so 1 and 2 still mean the same files.
    ASSERT_TRUE(PresetLoader::preset_rename(0, "zz"));  // a.tn4
    EXPECT_TRUE(stdfs::exists(dir() / "zz.tn4"));
    EXPECT_FALSE(stdfs::exists(dir() / "a.tn4"));
    EXPECT_EQ(PresetLoader::preset_path(0), path_of("zz.tn4"));  // not sorted again
    ASSERT_TRUE(PresetLoader::preset_rename(2, "e.qelp"));       // d.qelp, name already carries it
    EXPECT_TRUE(stdfs::exists(dir() / "e.qelp"));
    ASSERT_TRUE(PresetLoader::preset_rename(1, "c.tn4"));  // b.qel: another format's ending is only a name
    EXPECT_TRUE(stdfs::exists(dir() / "c.tn4.qel"));
    EXPECT_TRUE(PresetLoader::preset_rename(1, "c.tn4.qel"));  // its own name: nothing to do
}

TEST_F(PresetFolder, RenameNeverReplacesAnotherFile) {
    add("a.tn4", "first");
    add("b.tn4", "second");
    add("c.qel", "third");
    // The link's target does not exist, so a test that follows links would report the name d.qel
    // as free. The loader has to look at the link itself.
    stdfs::create_symlink(dir() / "nowhere", dir() / "d.qel");
    PresetLoader::load_presets();
    EXPECT_FALSE(PresetLoader::preset_rename(0, "b"));
    EXPECT_FALSE(PresetLoader::preset_rename(2, "d"));  // a dangling link is taken too
    std::ifstream second(dir() / "b.tn4");
    std::string text;
    second >> text;
    EXPECT_EQ(text, "second");
    EXPECT_TRUE(stdfs::exists(dir() / "a.tn4"));
    EXPECT_EQ(PresetLoader::preset_path(0), path_of("a.tn4"));
}

TEST_F(PresetFolder, RenameRefusesNamesThatLeaveTheFolder) {
    add("a.tn4");
    PresetLoader::load_presets();
    LogCapture log;
    // "x..y" is refused although it holds no separator. The last name needs its explicit length of
    // 3, since a plain literal would end at the zero byte and arrive as "z".
    const std::vector<std::string> names = {"",       ".",       "..",   "../a",
                                            "sub/zz", "/tmp/zz", "x..y", std::string("z\0z", 3)};
    for (const auto& name : names) {
        EXPECT_FALSE(PresetLoader::preset_rename(0, name)) << name;
    }
    EXPECT_EQ(log.count("warning PresetLoader::preset_rename failed"), 8);
    EXPECT_TRUE(stdfs::exists(dir() / "a.tn4"));
    EXPECT_EQ(PresetLoader::preset_path(0), path_of("a.tn4"));
    // This is where "../a" would have put the file, with the entry's extension added.
    EXPECT_FALSE(stdfs::exists(product_folder() / "a.tn4"));
}

TEST_F(PresetFolder, ToolListsRenamesAndDeletes) {
    add_mixed();
    add("a.qel");
    // Columns are index, name without extension and path, separated by tabs. a.qel comes before
    // a.tn4, so the two presets named a differ only in index and path.
    auto listed = run_tintara_tool(m_home, "presets list");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "0\ta\t" + path_of("a.qel") + "\n1\ta\t" + path_of("a.tn4") + "\n2\tb\t" +
                              path_of("b.qel") + "\n3\td\t" + path_of("d.qelp") + "\n");

    EXPECT_EQ(run_tintara_tool(m_home, "presets rename a zz").status, 1);  // two presets named a
    EXPECT_EQ(run_tintara_tool(m_home, "presets rename a.tn4 ../zz").status, 1);
    // The full file name picks one of the two presets named a. The new name b is free although
    // b.qel exists, because the entry keeps its own extension and becomes b.tn4.
    EXPECT_EQ(run_tintara_tool(m_home, "presets rename a.tn4 b").status, 0);
    EXPECT_TRUE(stdfs::exists(dir() / "b.tn4"));
    EXPECT_EQ(run_tintara_tool(m_home, "presets rename b.tn4 b.qel").status, 0);  // becomes b.qel.tn4
    EXPECT_TRUE(stdfs::exists(dir() / "b.qel.tn4"));
    EXPECT_EQ(run_tintara_tool(m_home, "presets rename d b").status, 0);
    EXPECT_TRUE(stdfs::exists(dir() / "b.qelp"));

    EXPECT_EQ(run_tintara_tool(m_home, "presets delete nothing").status, 1);
    EXPECT_EQ(run_tintara_tool(m_home, "presets delete b.qelp").status, 0);
    EXPECT_FALSE(stdfs::exists(dir() / "b.qelp"));
    // An unknown subcommand gives status 2, while a request that was understood but could not be
    // carried out gives 1.
    EXPECT_EQ(run_tintara_tool(m_home, "presets frobnicate").status, 2);
}
