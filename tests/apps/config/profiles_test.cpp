// The profile list: adding, renaming, deleting and the default marks, acting on the registry at once.
#include "config_fixture.h"

namespace configtest {
namespace {

using Profiles = ConfigFixture;

// The first profile is marked default in the registry as soon as it is added; a later one is added
// unmarked, trimmed and selected, and the default box follows the selected item's mark.
TEST_F(Profiles, TheFirstAddedIsDefaultAtOnceTheSecondIsNot) {
  model->LoadProjects();
  AddProfile("A");
  EXPECT_EQ(RegistryKey::Open(platform::Hive::LocalMachine, settings::ProfileSection("A"))
                ->ReadString("DefaultPrj"),
            "1");
  AddProfile("  B ");
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(model->Items()[0].mark, 1);
  EXPECT_EQ(model->Items()[1].mark, 0);
  EXPECT_FALSE(model->DefaultChecked());
  EXPECT_EQ(model->SelectedSection(), settings::ProfileSection("B"));
  EXPECT_FALSE(settings::ReadDefaultPrj(settings::ProfileSection("B")));
  // Only the mark is written: no page value before a save.
  EXPECT_EQ(ValueNames(settings::ProfileSection("B")), (std::vector<std::string>{"DefaultPrj"}));
}

// Each refusal leaves the list and hive as they were: a name blank after trimming gives an
// information box, a backslash an error, "a" clashes with "A" because the duplicate check ignores
// case, and a cancelled prompt adds nothing without any box.
TEST_F(Profiles, RefusedNamesAddNothing) {
  model->LoadProjects();
  AddProfile("A");
  const std::string before = HiveText();
  ui.Expect(MsgKind::Information, "Не задано имя проекта, проект не будет добавлен.");
  AddProfile("   ");
  ui.Expect(MsgKind::Error, "Имя проекта не может содержать символ '\\'.");
  AddProfile("a\\b");
  ui.Expect(MsgKind::Error, "Проект 'a' уже существует.");
  AddProfile("a");
  ui.textAnswers.push_back(std::nullopt);  // cancelled
  model->AddProfile();
  EXPECT_EQ(Names(), std::vector<std::string>{"A"});
  EXPECT_EQ(HiveText(), before);
}

// The limit counts characters, not bytes: "Цех" takes two bytes per letter in UTF-8, so 40
// characters are 43 bytes, and the cut keeps "Цех" plus 29 x, 32 characters, whose section exists
// at once.
TEST_F(Profiles, ALongNameIsCutTo32CharactersAfterTheWarning) {
  model->LoadProjects();
  const std::string name40 = "Цех" + std::string(37, 'x');  // 40 characters, 43 bytes
  ui.Expect(MsgKind::Warning, "Имя проекта превышает 32 символа, лишние символы будут удалены.");
  AddProfile(name40);
  EXPECT_EQ(ui.askOptions.back().title, "Предупреждение");
  ASSERT_EQ(Names().size(), 1u);
  EXPECT_EQ(Names()[0], "Цех" + std::string(29, 'x'));
  EXPECT_TRUE(RegistryKey::Exists(platform::Hive::LocalMachine, settings::ProfileSection(Names()[0])));
}

// Renaming keeps the selected index, moves the profile's values and its Devices subkey to the new
// section and removes the old key.
TEST_F(Profiles, RenameMovesValuesAndFilesAndKeepsTheSelection) {
  const std::string a = Profile("A");
  settings::WritePrjFileName(a, "/srv/a.qvp");
  Key(a + "\\Devices").WriteString("File1", "c1.qvc");
  Profile("B", false);
  model->LoadProjects();
  ASSERT_EQ(model->SelectedIndex(), 0);
  ui.textAnswers.push_back(" C ");
  model->RenameProfile();
  EXPECT_EQ(Names(), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(model->SelectedIndex(), 0);
  EXPECT_EQ(model->SelectedSection(), settings::ProfileSection("C"));
  EXPECT_FALSE(RegistryKey::Exists(platform::Hive::LocalMachine, a));
  EXPECT_EQ(settings::ReadPrjFileName(settings::ProfileSection("C")), "/srv/a.qvp");
  EXPECT_EQ(ValueNames(settings::ProfileSection("C") + "\\Devices"), std::vector<std::string>{"File1"});
}

// Both refused renames leave the hive, the list, the selection and the loaded pages as they were.
TEST_F(Profiles, RenameOntoAnExistingProfileOrWithABackslashChangesNothing) {
  const std::string a = Profile("A");
  settings::WritePrjFileName(a, "/srv/a.qvp");
  const std::string b = Profile("B", false);
  settings::WritePrjFileName(b, "/srv/b.qvp");
  model->LoadProjects();
  const std::string before = HiveText();
  ui.Expect(MsgKind::Error, "Проект 'B' уже существует.");
  ui.textAnswers.push_back("B");
  model->RenameProfile();
  ui.Expect(MsgKind::Error, "Имя проекта не может содержать символ '\\'.");
  ui.textAnswers.push_back("a\\b");
  model->RenameProfile();
  EXPECT_EQ(HiveText(), before);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(model->SelectedSection(), a);
  EXPECT_EQ(model->tep.PrjFileName, "/srv/a.qvp");
}

// C, marked default, is selected on load. Declining the confirmation keeps all three; accepting
// removes C's section, selects index 0 and loads A's pages.
TEST_F(Profiles, DeletingTheSelectedOfThreeSelectsTheFirstWithItsPages) {
  settings::WritePrjFileName(Profile("A", false), "/srv/a.qvp");
  Profile("B", false);
  settings::WritePrjFileName(Profile("C"), "/srv/c.qvp");
  model->LoadProjects();
  ASSERT_EQ(model->SelectedIndex(), 2);
  ASSERT_EQ(model->tep.PrjFileName, "/srv/c.qvp");
  ui.Expect(MsgKind::Confirmation, "Удалить проект?", pel::mbNo);
  model->DeleteProfile();
  EXPECT_EQ(Names().size(), 3u);
  ui.Expect(MsgKind::Confirmation, "Удалить проект?", pel::mbYes);
  model->DeleteProfile();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(RegistryKey::Exists(platform::Hive::LocalMachine, settings::ProfileSection("C")));
  EXPECT_EQ(model->SelectedIndex(), 0);
  EXPECT_EQ(model->tep.PrjFileName, "/srv/a.qvp");
}

// A click moves the mark to the selected item and a second click leaves it there, so the box
// cannot be unchecked; the registry keeps A's mark until SaveAll writes both.
TEST_F(Profiles, TheDefaultBoxMarksTheSelectedItemWhetherCheckedOrNot) {
  Profile("A");
  Profile("B", false);
  model->LoadProjects();
  model->Select(1);
  model->DefaultClicked();  // checked
  EXPECT_EQ(model->Items()[0].mark, 0);
  EXPECT_EQ(model->Items()[1].mark, 1);
  model->DefaultClicked();  // unchecked
  EXPECT_TRUE(model->DefaultChecked());
  // Marks reach the registry with the save only.
  EXPECT_TRUE(settings::ReadDefaultPrj(settings::ProfileSection("A")));
  ASSERT_TRUE(model->SaveAll());
  EXPECT_FALSE(settings::ReadDefaultPrj(settings::ProfileSection("A")));
  EXPECT_TRUE(settings::ReadDefaultPrj(settings::ProfileSection("B")));
}

// Both profiles are marked; the list is in name order, the selection lands on the last marked
// item, "b", while GetDefaultProject returns the first, "A".
TEST_F(Profiles, WithTwoDefaultsTheAppletShowsTheLastTheServerTakesTheFirst) {
  Profile("b");
  Profile("A");
  model->LoadProjects();
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(model->Items()[model->SelectedIndex()].name, "b");
  EXPECT_EQ(model->Items()[0].mark, 1);
  EXPECT_EQ(settings::GetDefaultProject(), "A");
}

TEST_F(Profiles, NoProfilesNoSelection) {
  model->LoadProjects();
  EXPECT_FALSE(model->HasSelection());
  EXPECT_TRUE(model->SaveAll());  // nothing to write, nothing refused
}

}  // namespace
}  // namespace configtest
