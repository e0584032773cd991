// "Audit a folder..." in the window, offscreen: the sum file and the folder answered through the
// dialogs' seams, the lines compared with quorvel-cli --audit's, Escape stopping the run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QProgressBar>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/core/file_layer.h"
#include "app/window/chksum_u.h"
#include "app/window/output_view.h"
#include "tests/gui/window_fakes.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::FakeDialog;
using test_support::TempDir;
namespace fs = std::filesystem;

constexpr int wait_ms = 20000;

class AuditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TCS_Main>(files);
    window->SettingsPath = (dir.path() / "quorvel.INI").string();
    auto sums = std::make_unique<FakeDialog>();
    sum_file_dialog = sums.get();
    window->SetSumFileDialog(std::move(sums));
    auto folder = std::make_unique<FakeDialog>();
    folder_dialog = folder.get();
    window->SetFolderDialog(std::move(folder));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    files.release();
    window.reset();
  }

  // tree/ with a list (sha256sum's layout, names relative to it), then one file of each change.
  std::string make_tree() {
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "sub");
    const std::pair<const char*, const char*> listed[] = {
        {"a", "87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7"},        // "a\n"
        {"b", "0263829989b6fd954f72baaf2fc64bc2e2f01d692d4de72986ea808f6e99813f"},        // "b\n"
        {"sub/c", "a3a5e715f0cc574a73c3f9bebb6bc24f32ffd5b67b387244c2c909da779a1478"},    // "c\n"
        {"gone", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},     // ""
    };
    std::string text;
    for (const auto& [name, value] : listed) text += std::string(value) + "  " + name + "\n";
    std::ofstream(tree / "SHA256SUMS") << text;
    std::ofstream(tree / "a") << "a\n";
    // Two blocks: a stop during the first read tells.
    std::ofstream(tree / "b") << std::string(61441, 'b');
    std::ofstream(tree / "sub/c moved") << "c\n";
    std::ofstream(tree / "sub/new") << "new\n";
    return (tree / "SHA256SUMS").string();
  }

  QString memo_text() const { return window->findChild<OutputView*>("Memo1")->Text(); }
  bool wait_idle() const {
    return QTest::qWaitFor([this] { return !window->Running(); }, wait_ms);
  }

  test_support::TestFileLayer files;
  TempDir dir;
  std::unique_ptr<TCS_Main> window;
  FakeDialog* sum_file_dialog = nullptr;
  FakeDialog* folder_dialog = nullptr;
};

TEST_F(AuditWindow, TheMenuEntryGivesTheCommandLinesLines) {
  const std::string sums = make_tree();
  const std::string tree = (dir.path() / "tree").string();
  auto* action = window->findChild<QAction*>("action_audit");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "Audit a folder...");
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
  sum_file_dialog->answers.push_back(std::vector<std::string>{sums});
  folder_dialog->answers.push_back(std::vector<std::string>{tree});
  QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(wait_idle());
  // The sum file's folder was proposed for the folder.
  ASSERT_EQ(folder_dialog->folders.size(), 1u);
  EXPECT_EQ(fs::path(folder_dialog->folders.front().toStdString()), fs::path(tree));

  // quorvel-cli from elsewhere (nothing of the list's names there): the names beside the list.
  const test_support::ProgramResult cli = test_support::run_program(
      QUORVEL_CLI, {"--audit", sums, "-r", tree}, [&] { ::chdir(dir.path().c_str()); });
  EXPECT_EQ(cli.status, 1);
  std::string expected = cli.out;
  for (std::size_t at = 0; (at = cli.err.find("quorvel-cli: ", at)) != std::string::npos;) {
    const std::size_t end = cli.err.find('\n', at);
    expected += cli.err.substr(at + 13, end - at - 13) + "\n";
    at = end;
  }
  expected += "\n";
  EXPECT_EQ(memo_text(), QString::fromStdString(expected));
  EXPECT_NE(expected.find(tree + "/sub/c moved: MOVED from " + tree + "/sub/c\n"), std::string::npos) << expected;
  EXPECT_NE(expected.find(tree + "/gone: MISSING\n"), std::string::npos) << expected;

  // Cancelling either dialog audits nothing.
  const QString before = memo_text();
  sum_file_dialog->answers.push_back(std::vector<std::string>{sums});
  action->trigger();
  action->trigger();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(memo_text(), before);
}

TEST_F(AuditWindow, ASumFileThatCannotBeReadIsToldInALine) {
  const std::string missing = (dir.path() / "none.sha256").string();
  window->AuditFolder(missing, dir.path().string());
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(memo_text().startsWith(QString::fromStdString(missing + ": "))) << memo_text().toStdString();
}

TEST_F(AuditWindow, EscapeStopsTheRunAndCallsNothingMissing) {
  const std::string sums = make_tree();
  const std::string tree = (dir.path() / "tree").string();
  files.hold(tree + "/b", 0);
  window->AuditFolder(sums, tree);
  ASSERT_TRUE(QTest::qWaitFor([this] { return files.held(); }, wait_ms));
  // The files are read ahead of the window: Escape comes once the window has taken a's line and
  // waits for b's, as a user sees it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return memo_text().contains(QString::fromStdString(tree + "/a: OK\n")); }, wait_ms));
  EXPECT_TRUE(window->Running());
  EXPECT_TRUE(window->findChild<QProgressBar*>("progress_bar")->isVisible());
  QTest::keyClick(window.get(), Qt::Key_Escape);
  files.release();
  ASSERT_TRUE(wait_idle());
  const QString text = memo_text();
  EXPECT_TRUE(text.startsWith(QString::fromStdString(tree + "/a: OK\n" + tree + "/b: not checked (stopped)\n")))
      << text.toStdString();
  EXPECT_FALSE(text.contains("MISSING")) << text.toStdString();
  EXPECT_FALSE(text.contains("sub/new")) << text.toStdString();
  EXPECT_TRUE(text.contains("WARNING: 1 file was not checked (stopped)\n")) << text.toStdString();
}

}  // namespace
