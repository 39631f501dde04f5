/*
 * Turns the names of sources into titles, and titles into names for +3DOS files and lines for the
 * menu. A source gives a title, the title a stem, and the stem is the loader's name if it and the
 * data file's name, the stem and C, are both free; otherwise a number replaces its end. disk_names
 * names a whole list at once, while run_names works out titles and stems at the start and then
 * names sources one at a time. Both take numbered names through names_given, which keeps a loader
 * and its data file together.
 */
#include "convert/titles.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <tuple>

#include "basic/spectrum_text.hpp"
#include "bytes/text.hpp"
#include "errors/errors.hpp"
#include "io/parallel.hpp"

namespace m3snap {

namespace {

constexpr std::string_view no_stem = "SNAP";
constexpr std::string_view menu_name = "DISK";
constexpr std::string_view data_suffix = "C";
constexpr unsigned last_collision = 9999999; // seven digits: the whole name

// The roman numerals a title may end with, each at the place of its value.
constexpr std::array<std::string_view, 21> roman = {
    "",   "",    "II",   "III", "IV", "V",   "VI",   "VII",   "VIII", "IX", "X",
    "XI", "XII", "XIII", "XIV", "XV", "XVI", "XVII", "XVIII", "XIX",  "XX"};

bool is_letter_or_digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The letters and digits of `text`, in capitals.
std::string capitals(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (is_letter_or_digit(c)) out.push_back(ascii_upper(c));
    return out;
}

// A title split where its own number begins: the text before, and the number's digits.
struct numbered_title {
    std::string_view before;
    std::string number;
};

// The number `text` ends with: its last digits, or a roman numeral as its last word.
numbered_title split_number(std::string_view text) {
    // Signs after the number are passed over: Elite (2) gives the number 2, with "Elite (" before
    // it.
    std::size_t end = text.size();
    while (end > 0 && !is_letter_or_digit(text[end - 1]))
        --end;
    std::size_t start = end;
    while (start > 0 && is_digit(text[start - 1]))
        --start;
    if (start < end) return {text.substr(0, start), std::string(text.substr(start, end - start))};
    while (start > 0 && is_letter_or_digit(text[start - 1]))
        --start;
    const auto numeral = std::find(roman.begin() + 2, roman.end(), text.substr(start, end - start));
    if (numeral == roman.end()) return {text, ""};
    return {text.substr(0, start), std::to_string(numeral - roman.begin())};
}

// The i-th name for `stem`, from 2: its end replaced by the number.
std::string numbered_name(std::string_view stem, unsigned i) {
    const std::string number = std::to_string(i);
    // With stems of seven, MANICMI becomes MANICM2 and then MANIC10, while ELITE, being shorter,
    // becomes ELITE2. The number must not be longer than a stem, or the subtraction would wrap;
    // last_collision sees to that.
    return std::string(stem.substr(0, disk_stem_length - number.size())) + number;
}

// The names one run has given, with their data files, besides those `taken` refuses.
template <class Taken>
class names_given {
  public:
    // Only a reference to `taken` is kept, so it must outlive this object.
    explicit names_given(const Taken& taken) : taken_(taken) {}

    // Gives `name` when neither it nor its data file is used; says whether it did.
    bool give(const std::string& name) {
        // Both names are tested before either is recorded, so a refusal changes nothing. Once GAME
        // is given, GAMEC is refused as its data file; once GAMEC is given, GAME is refused, since
        // its data file would be GAMEC. A data name ends in C and so can't be DISK.
        const std::string data = name + std::string(data_suffix);
        if (name == menu_name || used_.count(name) || used_.count(data) || taken_(name) ||
            taken_(data))
            return false;
        used_.insert(name);
        used_.insert(data);
        return true;
    }

  private:
    const Taken& taken_;
    std::set<std::string> used_;
};

// The first numbered name for `stem` that `given` gives, for the source `source`.
template <class Taken>
std::string numbered_free(const std::string& stem, const std::string& source, names_given<Taken>& given) {
    for (unsigned i = 2; i <= last_collision; ++i)
        if (std::string name = numbered_name(stem, i); given.give(name)) return name;
    throw failure("No +3DOS name is left for " + source + "\n");
}

} // namespace

std::string title_of(std::string_view source) {
    // The colon counts as a separator, so that a file inside an archive or image gets a title from
    // its own name alone.
    const std::size_t sep = source.find_last_of("/\\:");
    std::string_view base = sep == std::string_view::npos ? source : source.substr(sep + 1);
    const std::size_t dot = base.find_last_of('.');
    // A last dot with a space somewhere after it is taken as part of the title, so "Dr. Who" stays
    // whole, and so does a name whose only dot comes first. One extension goes at most:
    // GAME.z80.gz gives GAME.z80.
    if (dot != std::string_view::npos && dot > 0 && base.find(' ', dot) == std::string_view::npos)
        base = base.substr(0, dot);
    return std::string(base);
}

std::string disk_stem(std::string_view title) {
    const std::string text = spectrum_text(title);
    const numbered_title split = split_number(text);
    const std::string before = capitals(split.before);
    std::string stem = capitals(text).substr(0, disk_stem_length);
    // The number is kept whole and the text gives way: "Manic Miner 2" becomes MANICM2, not
    // MANICMI. A title that is all number, such as 1942, or whose number would fill the stem,
    // keeps its first letters and digits instead.
    if (!before.empty() && split.number.size() < disk_stem_length)
        stem = before.substr(0, disk_stem_length - split.number.size()) + split.number;
    return stem.empty() ? std::string(no_stem) : stem;
}

std::vector<std::string> disk_names(const std::vector<std::string>& sources,
                                    const std::function<bool(const std::string&)>& taken) {
    std::vector<std::string> titles;
    std::vector<std::string> stems;
    for (const std::string& s : sources) {
        titles.push_back(title_of(s));
        stems.push_back(disk_stem(titles.back()));
    }
    // Names are given in the order of titles, then sources, so they don't depend on the order of
    // the list; the result is still in the list's order.
    std::vector<std::size_t> order(sources.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(titles[a], sources[a]) < std::tie(titles[b], sources[b]);
    });
    names_given given(taken);
    std::vector<std::string> names(sources.size());
    // Plain stems go first, so that a numbered name can't take one. For two sources titled Elite
    // and one titled Elite 2, this gives ELITE and ELITE2, and the second Elite becomes ELITE3
    // below. An empty name marks a source still waiting, as a stem is never empty.
    for (const std::size_t k : order)
        if (given.give(stems[k])) names[k] = stems[k];
    for (const std::size_t k : order)
        if (names[k].empty()) names[k] = numbered_free(stems[k], sources[k], given);
    return names;
}

// Fewer sources than this are told on the calling thread alone.
constexpr std::size_t sources_told_together = 1024;

run_names::run_names(const std::vector<std::string>& sources) : told_(sources.size()) {
    const std::size_t parts = sources.size() < sources_told_together ? 1 : 8;
    rethrow_first(on_each(parts, [&](std::size_t part) {
        // Each part fills entries of its own, part 3 of 8 taking 3, 11, 19 and so on, and told_
        // has its full size already, so the parts share no entry.
        for (std::size_t k = part; k < sources.size(); k += parts) {
            told_[k].title = title_of(sources[k]);
            told_[k].source = sources[k];
            told_[k].own = disk_stem(told_[k].title);
        }
    }, parts));
    const auto by_title = [](const titled_source& a, const titled_source& b) {
        return std::tie(a.title, a.source) < std::tie(b.title, b.source);
    };
    // told searches by this order, and in_title_order returns it.
    std::sort(told_.begin(), told_.end(), by_title);
    for (const titled_source& t : told_)
        own_.push_back(t.own);
    // name_for looks stems up by binary search, which needs them sorted.
    std::sort(own_.begin(), own_.end());
    own_.erase(std::unique(own_.begin(), own_.end()), own_.end());
}

const run_names::titled_source* run_names::told(const std::string& source) const {
    // Tries the entry found last and the one after it, which spares the search when sources are
    // asked for in title order.
    for (std::size_t k = last_; k < told_.size() && k <= last_ + 1; ++k)
        if (told_[k].source == source) {
            last_ = k;
            return &told_[k];
        }
    const std::string title = title_of(source);
    const auto at = std::lower_bound(told_.begin(), told_.end(), std::tie(title, source),
                                     [](const titled_source& t, const auto& key) {
                                         return std::tie(t.title, t.source) < key;
                                     });
    // A source the run was not made with gives null, and the callers then work its name out
    // afresh.
    if (at == told_.end() || at->title != title || at->source != source) return nullptr;
    last_ = static_cast<std::size_t>(at - told_.begin());
    return &*at;
}

std::string run_names::own_name(const std::string& source) const {
    const titled_source* t = told(source);
    return t ? t->own : disk_stem(title_of(source));
}

std::string run_names::title(const std::string& source) const {
    const titled_source* t = told(source);
    return t ? t->title : title_of(source);
}

std::string run_names::name_for(const std::string& source,
                                const std::function<bool(const std::string&)>& taken) const {
    const std::string own = own_name(source);
    const auto refused = [&](const std::string& n) {
        // A stem that belongs to another source is kept for it, even before that source is placed;
        // this covers data names too. With Elite and Elitec in a run, Elite can't be ELITE, as its
        // data file would be ELITEC. Nothing given is remembered between calls, so `taken` must
        // report the names given earlier.
        return taken(n) || (n != own && std::binary_search(own_.begin(), own_.end(), n));
    };
    // Its own name is given as it is when neither it nor its data file is used.
    if (own != menu_name && !refused(own) && !refused(own + std::string(data_suffix))) return own;
    names_given given(refused);
    return numbered_free(own, source, given);
}

std::vector<std::string> run_names::in_title_order() const {
    std::vector<std::string> sources;
    for (const titled_source& t : told_)
        sources.push_back(t.source);
    return sources;
}

std::vector<menu_entry> menu_listing(const std::vector<std::string>& loaders,
                                     const std::vector<menu_entry>& kept,
                                     const std::vector<menu_entry>& added) {
    std::vector<menu_entry> listing;
    // The loaders decide the lines and their order; a title whose loader is not among them is
    // dropped. A title added in this run goes before a kept one, and a loader with neither is
    // listed under its own name.
    for (const std::string& loader : loaders) {
        auto is_this = [&loader](const menu_entry& e) { return e.loader == loader; };
        auto in_added = std::find_if(added.begin(), added.end(), is_this);
        auto in_kept = std::find_if(kept.begin(), kept.end(), is_this);
        listing.push_back({loader, in_added != added.end() ? in_added->title
                                   : in_kept != kept.end() ? in_kept->title
                                                           : loader});
    }
    return listing;
}

} // namespace m3snap
