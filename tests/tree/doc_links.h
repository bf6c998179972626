// The references of the tree's Markdown pages that do not resolve: links
// and images to files of the tree and their #anchors, and the repository
// paths named in backticks.
#ifndef TREE_DOC_LINKS_H
#define TREE_DOC_LINKS_H

#include <filesystem>
#include <string>
#include <vector>

struct BrokenRef {
    std::string page;    // the page, relative to the tree's root
    int line;            // from 1
    std::string target;  // as written
    std::string why;
};

// The anchor GitHub gives a heading: lower case, blanks as hyphens, other
// punctuation left out ("The card's type" is "the-cards-type").
std::string heading_anchor(const std::string &heading);

// What does not resolve in the page (a path under root). A link's target is
// relative to the page; a backticked word is a path from the root when its
// first part is a folder of the tree other than the build's, and may hold
// * and one {a,b}. Links in code blocks and spans, and web addresses, are
// not looked at.
std::vector<BrokenRef> broken_refs(const std::filesystem::path &root, const std::filesystem::path &page);

#endif
