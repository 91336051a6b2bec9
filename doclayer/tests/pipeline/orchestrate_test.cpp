/*
 * Checks two path helpers with tables of cases: one tells from a file's name whether it is one of
 * the program's own outputs, the other shortens a path for display. The tests create no files or
 * folders, so the paths are plain examples.
 */
#include "doclayer/src/pipeline/orchestrate.hpp"

#include <gtest/gtest.h>

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

TEST(OrchestrateOwnOutputs, OwnFilesByName) {
  struct Case {
    const char *path;
    bool own;
  };
  // Letter case makes no difference, but the prefix alone does not decide: varno_notlar.txt has it
  // and is still refused. The ending must close the name, so .json.bak fails, and a path ending in
  // a slash has no file name to judge.
  const Case cases[] = {
      {"/in/Varno_PDF.md", true},
      {"/in/VARNO_Islem_Raporu.md", true},
      {"/in/Varno_UDF.onceki.md", true},
      {"/in/_SESSION.json", true},
      {"varno_proje.json", true},
      {"/o/Varno_Gui_Result.JSON", true},
      {"/in/notlar.md", false},
      {"/in/varno_notlar.txt", false},
      {"/in/", false},
      {"/in/varno_gui_result.json.bak", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_own_output_file(c.path), c.own) << c.path;
  }
}

TEST(OrchestrateDisplayPath, WorkFoldersRootAndFileName) {
  struct Case {
    const char *path;
    std::optional<fs::path> root;
    const char *shown;
  };
  // A work folder in the path takes precedence over the root: under root /in, the .varno_ekler
  // case starts at ileti_1, not at cikti. The suffix must be eight lowercase hex digits after a
  // non-empty name, and it is cut from the first folder alone, so alt_12345678 stays. The root
  // matches by whole path parts, so /inx is outside /in. A byte that is not valid UTF-8 is shown
  // as U+FFFD.
  const Case cases[] = {
      {"/cikti/.varno_arsiv/belgeler/x.pdf", fs::path("/cikti"), "belgeler/x.pdf"},
      {"/cikti/.varno_arsiv/belgeler/x.pdf", std::nullopt, "belgeler/x.pdf"},
      {"/in/cikti/.varno_ekler/ileti_1/ek/a.png", fs::path("/in"), "ileti_1/ek/a.png"},
      // A work folder is shown by the archive's or message's name; only its own eight-digit suffix goes.
      {"/o/.varno_arsiv/ekler_winrar_cp857.zip_50b15fbf/Ekler/dilekçe.pdf", fs::path("/in"),
       "ekler_winrar_cp857.zip/Ekler/dilekçe.pdf"},
      {"/o/.varno_ekler/bilirkisi.eml_0a1b2c3d/ek.pdf", std::nullopt, "bilirkisi.eml/ek.pdf"},
      {"/o/.varno_arsiv/dosya_deadbeef_50b15fbf/a.pdf", std::nullopt, "dosya_deadbeef/a.pdf"},
      {"/o/.varno_arsiv/dosya_50B15FBF/a.pdf", std::nullopt, "dosya_50B15FBF/a.pdf"},
      {"/o/.varno_arsiv/dosya_50b15fb/a.pdf", std::nullopt, "dosya_50b15fb/a.pdf"},
      {"/o/.varno_arsiv/_50b15fbf/a.pdf", std::nullopt, "_50b15fbf/a.pdf"},
      {"/o/.varno_arsiv/x.zip_50b15fbf/alt_12345678/a.pdf", std::nullopt, "x.zip/alt_12345678/a.pdf"},
      {"/in/alt/y.pdf", fs::path("/in"), "alt/y.pdf"},
      {"/in/alt/y.pdf", fs::path("/in/"), "alt/y.pdf"},
      {"/in", fs::path("/in"), "in"},
      {"/baska/z.pdf", fs::path("/in"), "z.pdf"},
      {"/inx/z.pdf", fs::path("/in"), "z.pdf"},
      {"/in/z.pdf", std::nullopt, "z.pdf"},
      {"/cikti/.varno_arsiv", std::nullopt, ".varno_arsiv"},
      {"/in/k\xFFt.pdf", fs::path("/in"), "k\xEF\xBF\xBDt.pdf"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(display_path(c.path, c.root), c.shown) << c.path;
  }
}

} // namespace
} // namespace varno::doclayer
