// The README's and docs/'s links, anchors and repository paths resolve; and
// the checker finds each kind of broken one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "doc_links.h"

namespace fs = std::filesystem;

namespace {

// Gives one line per reference in the order found, so that a single string comparison checks
// count, order and content, and a failure shows the whole list.
std::string listed(const std::vector<BrokenRef> &refs)
{
    std::string s;
    for (const BrokenRef &r : refs)
        s += r.page + ":" + std::to_string(r.line) + ": " + r.target + " (" + r.why + ")\n";
    return s;
}

void write(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // broken_refs reads it.
    std::ofstream(file) << text;
}

}  // namespace

TEST(DocLinks, EveryLinkAnchorAndPathOfTheReadmeAndDocsResolves)
{
    const fs::path root = SOURCE_DIR;
    std::vector<fs::path> pages = {"README.md"};
    // Only files directly in docs/ are taken, not those of its subfolders; broken_refs wants each
    // page relative to root.
    for (const fs::directory_entry &e : fs::directory_iterator(root / "docs"))
        if (e.path().extension() == ".md")
            pages.push_back(fs::relative(e.path(), root));
    // README.md alone makes 1: without a page from docs/ the test stops here instead of passing on
    // too little.
    ASSERT_GT(pages.size(), 1u);
    std::vector<BrokenRef> broken;
    for (const fs::path &p : pages)
        for (const BrokenRef &r : broken_refs(root, p))
            broken.push_back(r);
    EXPECT_EQ(listed(broken), "");
}

TEST(DocLinks, AnchorsAreGitHubs)
{
    // The µ is outside ASCII and stays, while the dot, apostrophe, parentheses and backticks go;
    // underscores and hyphens are kept.
    const struct {
        const char *heading, *anchor;
    } cases[] = {
        {"The card's type", "the-cards-type"},
        {"WAV.COM on the simulated PC", "wavcom-on-the-simulated-pc"},
        {"Ctrl-C and the exit statuses", "ctrl-c-and-the-exit-statuses"},
        {"`PCSIM_CPU` and its_models", "pcsim_cpu-and-its_models"},
        {"What the card plays (µs)", "what-the-card-plays-µs"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(heading_anchor(c.heading), c.anchor) << c.heading;
}

// One page of every kind of reference: those that resolve are not listed,
// each broken one is, at its line; code blocks and web addresses are not
// looked at.
TEST(DocLinks, FindsEachBrokenLinkAnchorAndPath)
{
    // The process id keeps runs at the same time apart; remove_all clears what an earlier run with
    // the same id left.
    const fs::path root = fs::temp_directory_path() / ("doc_links_" + std::to_string(getpid()));
    fs::remove_all(root);
    write(root / "src/main.cpp", "");
    write(root / "src/main.h", "");
    // Two equal headings make the anchors twice and twice-1, the second of which page.md links to.
    write(root / "docs/other.md", "# Other page\n\n## The card's type\n\n## Twice\n\n## Twice\n");
    write(root / "docs/pic.svg", "");
    write(root / "play", "");
    // The expected line numbers count the lines of this text, blank and code lines too, so a line
    // added here shifts those after it.
    write(root / "docs/page.md",
          "# Page\n"
          "\n"
          "[good](other.md) [good](other.md#the-cards-type) [good](#page) [good](other.md#twice-1)\n"
          "![good](pic.svg) [web](https://example.com/x.md) `src/main.{h,cpp}` `src/*.cpp` `./play`\n"
          "`build/wav` `PCSIM_X=build/x` `../up/x` `1000 / rate`\n"
          "[bad](missing.md) and [bad\n"
          "anchor](other.md#no-such) [bad](#nowhere) [out](../../x.md)\n"
          "`src/gone.cpp` `src/main.{h,c}` `src/*.c` and `a code\n"
          "span over lines src/old.h`\n"
          "\n"
          "    [code](missing-in-code.md) `src/code-block.cpp`\n"
          "\n"
          "```\n"
          "[fenced](missing-fenced.md)\n"
          "```\n"
          "`[in a span](missing-in-span.md)` [](missing-empty.md)\n");
    EXPECT_EQ(listed(broken_refs(root, "docs/page.md")),
              "docs/page.md:6: missing.md (no such file)\n"
              "docs/page.md:7: other.md#no-such (no such heading in docs/other.md)\n"
              "docs/page.md:7: #nowhere (no such heading in docs/page.md)\n"
              "docs/page.md:7: ../../x.md (outside the tree)\n"
              "docs/page.md:8: src/gone.cpp (no such path in the tree)\n"
              "docs/page.md:8: src/main.{h,c} (no such path in the tree)\n"
              "docs/page.md:8: src/*.c (no such path in the tree)\n"
              "docs/page.md:8: src/old.h (no such path in the tree)\n"
              "docs/page.md:16: missing-empty.md (no such file)\n");
    fs::remove_all(root);
}
