/*
 * Drives the file picker's model over a real list of repository files and compares the rows a view
 * would read. The list owns the files and their selection; the picker groups them under captions,
 * filters them by the query and passes selection changes on as row changes. The tests therefore
 * change the list or the query and then look at the picker's rows, count text and signals. Row
 * numbers in the picker include the captions, so they differ from those of the list.
 */
#include "demos/director/file_picker_model.hpp"
#include "demos/director/repo_file_list_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::demos {
namespace {

// The default of 2048 bytes reads as "2 KB" in the expected rows. Each call makes a new id, so
// files with the same name stay distinct.
RepoFileItem file(const char* rel, bool suggested, bool selected, std::uint64_t bytes = 2048) {
    return RepoFileItem{QUuid::createUuid(), QString::fromLatin1(rel), bytes, suggested, selected};
}

// The rows as "# CAPTION" or "[x] name (folder, size)".
std::vector<std::string> shown(const FilePickerModel& m) {
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r) {
        const auto at = m.index(r);
        // A caption row has no file behind it, so it is written out and skipped before the file
        // roles are read.
        if (m.data(at, FilePickerModel::isSectionRole).toBool()) {
            out.push_back("# " + m.data(at, FilePickerModel::captionRole).toString().toStdString());
            continue;
        }
        out.push_back(std::string(m.data(at, FilePickerModel::selectedRole).toBool() ? "[x] " : "[ ] ") +
                      m.data(at, FilePickerModel::nameRole).toString().toStdString() + " (" +
                      m.data(at, FilePickerModel::folderRole).toString().toStdString() + ", " +
                      m.data(at, FilePickerModel::sizeTextRole).toString().toStdString() + ")");
    }
    return out;
}

class FilePicking : public ::testing::Test {
protected:
    void SetUp() override {
        // Suggested and other files alternate here, so the expected rows can only come out right
        // if the picker groups them itself.
        files.reset({file("src/app/dashboard/page.tsx", true, true), file("page.tsx", false, false, 10),
                     file("src/app/settings/page.tsx", true, true), file("src/components/Button.tsx", false, false),
                     file("mobile/app/Home.swift", false, false)});
        picker.setSource(&files);
    }
    // Declared before the picker, so it is destroyed after it and the picker does not outlive its
    // source at the end of a test.
    RepoFileListModel files;
    FilePickerModel picker;
};

TEST_F(FilePicking, SuggestedFilesComeFirstUnderTheirCaption) {
    // Within each group the files keep the order of the list: dashboard before settings, then the
    // root page, Button and Home.
    EXPECT_EQ(shown(picker), (std::vector<std::string>{
                                 "# SUGGESTED SCREENS",
                                 "[x] page.tsx (src/app/dashboard, 2 KB)",
                                 "[x] page.tsx (src/app/settings, 2 KB)",
                                 "# ALL FILES",
                                 "[ ] page.tsx (/, 10 B)",
                                 "[ ] Button.tsx (src/components, 2 KB)",
                                 "[ ] Home.swift (mobile/app, 2 KB)",
                             }));
    EXPECT_EQ(picker.countText(), "2 of 5 selected");
}

TEST_F(FilePicking, FiltersShowOnlyCaptionsOverRowsAndNeverChangeTheSelection) {
    // An empty `rows` stands for the unfiltered list, and a first row of "@blank" for no rows at
    // all; other cases are compared row by row.
    struct Case {
        const char* query;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"   ", {}},
        {" DASH ", {"# SUGGESTED SCREENS", "[x] page.tsx (src/app/dashboard, 2 KB)"}},
        {"app/",
         {"# SUGGESTED SCREENS", "[x] page.tsx (src/app/dashboard, 2 KB)", "[x] page.tsx (src/app/settings, 2 KB)",
          "# ALL FILES", "[ ] Home.swift (mobile/app, 2 KB)"}},
        {"button", {"# ALL FILES", "[ ] Button.tsx (src/components, 2 KB)"}},
        {"nothing like it", {"@blank"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        picker.setQuery(QString::fromLatin1(c.query));
        if (c.rows.empty()) {
            // Five files and two captions make seven rows.
            EXPECT_EQ(picker.rowCount(), 7) << "a blank query shows everything";
        } else if (c.rows[0] == "@blank") {
            EXPECT_EQ(picker.rowCount(), 0);
        } else {
            EXPECT_EQ(shown(picker), c.rows);
        }
        // The count covers the whole list, not the filtered rows, so it must read the same after
        // every query.
        EXPECT_EQ(picker.countText(), "2 of 5 selected");
    }
}

TEST_F(FilePicking, SelectionChangesUpdateTheirRowInPlace) {
    picker.setQuery("app/");
    int resets = 0;
    std::vector<int> changedRows;
    // Connected after the query is set, so a reset caused by filtering is not counted.
    QObject::connect(&picker, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&picker, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex&) { changedRows.push_back(a.row()); });
    // Every file, the hidden ones too, as "Select all" does.
    for (int r = 0; r < files.rowCount(); ++r) files.setSelected(r, true);
    EXPECT_EQ(picker.countText(), "5 of 5 selected");
    EXPECT_EQ(resets, 0);
    // With "app/" the rows are caption, dashboard, settings, caption, Home.swift, which puts
    // Home.swift at 4. Dashboard and settings were selected already, and the other two files are
    // hidden, so they report nothing.
    EXPECT_EQ(changedRows, (std::vector<int>{4})) << "only the shown row of an unselected file";
    // "Suggested" on a list without suggestions clears everything.
    files.reset({file("a.tsx", false, false), file("b.tsx", false, true)});
    EXPECT_EQ(picker.countText(), "1 of 2 selected");
    for (int r = 0; r < files.rowCount(); ++r) files.setSelected(r, false);
    EXPECT_EQ(picker.selectedCount(), 0);
}

TEST_F(FilePicking, AGoneSourceLeavesAnEmptyPicker) {
    {
        RepoFileListModel shortLived;
        shortLived.reset({file("a.tsx", true, true)});
        picker.setSource(&shortLived);
        // One suggested file and its caption. The source from SetUp no longer contributes rows.
        EXPECT_EQ(picker.rowCount(), 2);
    }
    // The list died without being unset first; the picker has to notice that itself and drop its
    // rows.
    EXPECT_EQ(picker.rowCount(), 0);
    EXPECT_EQ(picker.countText(), "0 of 0 selected");
}

}  // namespace
}  // namespace kestrova::demos
