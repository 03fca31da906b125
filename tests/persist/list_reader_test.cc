// The shipped load, through the list file reader, against the load through
// the tree it replaces, on generated files the fuzz target's mutations
// seldom reach: every named and numeric character reference, every byte
// value in every place a byte can stand, each kind of leaf node, deep
// nesting, huge texts and attribute counts, texts cut at a field's size
// inside and between characters, and 27,000 calls in any date order. Both
// loads, and the reader fed the bytes a few at a time, must show the same
// (fuzz/reader_reference.h).
// Hostile files of about 1 MB bound the reader's work by counting the
// characters it decodes and its other steps, never by a clock. Also: the
// streaming number conversions against the C library's, the heap selection's
// ids handed out again, and the two files a plain tree read takes wrongly.
// Sandboxed: the files lie in /var/flash.
#include <calllog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "persist/call_selection.h"
#include "persist/list_load.h"
#include "persist/list_reader.h"
#include "persist/list_tree.h"
#include "persist/number_text.h"
#include "reader_reference.h"

namespace {

using namespace calllog;
using namespace calllog::persist;
using namespace std::string_literals;

// list_xml puts this in front of its root element. The case "list inside another element" cuts it
// off again by its length, so a list_xml text has to go on starting with exactly these bytes.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// Builds one call with a fixed set of fields. The text of inside goes in unescaped after those
// fields, so a field passed there stands second: call_xml(1, 100, "<port>1</port>") has two ports,
// 2 and then 1. Tests that need a field in first place write their own call or replace part of
// this one.
std::string call_xml(uint32_t id, int64_t date, const std::string &inside = "") {
    std::string xml = "<call";
    // An id of 0 stands for no id attribute at all, which leaves the call to be given an id by the
    // load.
    if (id != 0) xml += " id=\"" + std::to_string(id) + "\"";
    xml += "><port>2</port><port_name>ISDN 1</port_name><number>0301234</number><chargeunits>3</chargeunits>";
    xml += "<duration>60</duration><MSN type=\"ISDN\" name=\"Office\">5551</MSN><calltype>1</calltype>";
    xml += "<date>" + std::to_string(date) + "</date><name type=\"home\">Anna</name><path></path>";
    return xml + inside + "</call>";
}

// Wraps the calls in the root element. Attributes are pasted in as they are, so a test can pass
// malformed ones such as a bare "nextid". The root is followed by a line feed, and anything a test
// appends comes after that.
std::string list_xml(const std::string &calls, const std::string &attributes = "nextid=\"50\" active=\"1\"") {
    return kDecl + "<calllog " + attributes + ">" + calls + "</calllog>\n";
}

// The label is used for failure messages only. The text is a whole file and may hold zero bytes,
// so it has to be handled by data() and size(), not as a C string.
struct Case {
    std::string label;
    std::string text;
};

// Loads text both ways, and in pieces; every case must show the same.
void expect_same(const std::vector<Case> &cases) {
    silence_mxml_errors();
    for (const Case &c : cases) {
        // Both loads read this one path, so the file must be written before either runs, and each
        // case overwrites the one before. Cases cannot share the path in parallel.
        fuzz::write_list_file(c.text.data(), c.text.size());
        const fuzz::LoadOutcome reference = fuzz::reference_load(fuzz::kListFile);
        const fuzz::LoadOutcome shipped = fuzz::shipped_load(fuzz::kListFile);
        // difference gives an empty string for equal outcomes; otherwise its text goes into the
        // failure message and tells what differed.
        EXPECT_EQ(fuzz::difference(reference, shipped), "") << c.label;
        // The largest piece is 1 to 13 bytes and follows from the length alone: 26 bytes give 1,
        // 27 give 2, 38 give 13. The splits thus vary between cases, while a failing case keeps
        // the same limit when it is run again.
        const std::size_t max_piece = 1 + c.text.size() % 13;
        // The load in pieces is held against the shipped one and not against the reference, so a
        // failure here alone points at the places where the input was split.
        EXPECT_EQ(fuzz::difference(shipped, fuzz::pieces_load(c.text.data(), c.text.size(), max_piece)), "") << c.label;
    }
}

// The reader's build of text over a list with header from, its bytes in
// pieces of up to a buffer's size.
int build_text(const std::string &text, const call_log_header &from, BuiltList &built) {
    // The source is given the text's pointer and length, so text has to outlive the build. 8192 is
    // the upper limit for one piece, the same as in the work test below.
    fuzz::PieceSource source(text.data(), text.size(), 8192);
    bool is_list = false;
    // is_list is there because the call takes it; callers of build_text look only at the returned
    // code and at built.
    return build_list_from(source, from, built, nullptr, is_list, nullptr);
}

// Puts each reference in three places: a text, an element's name and the value of the root's
// nextid. For amp these are <city>x&amp;y</city>, <x&amp;y/> and nextid="1&amp;". After that the
// named references of the table go through in groups of twenty.
TEST(ListReaderAgainstTree, EveryCharacterReference) {
    std::vector<Case> cases;
    // Every named reference and some that are not, alone in a text and in an
    // attribute (a text of the name field is converted where it is not UTF-8).
    const std::vector<std::string> names = {"amp",
                                            "lt",
                                            "gt",
                                            "quot",
                                            "apos",
                                            "nbsp",
                                            "eacute",
                                            "Dstrok",
                                            "zwnj",
                                            "euro",
                                            "hearts",
                                            "AElig",
                                            "Omega",
                                            "thetasym",
                                            "rarr",
                                            "yuml",
                                            "unknown",
                                            "AMP",
                                            "",
                                            "a1",
                                            "#",
                                            "#x",
                                            "#X41",
                                            "#x41",
                                            "#65",
                                            "#x0x41",
                                            "#0",
                                            "#9",
                                            "#10",
                                            "#13",
                                            "#31",
                                            "#32",
                                            "#127",
                                            "#128",
                                            "#255",
                                            "#2047",
                                            "#2048",
                                            "#55296",
                                            "#65535",
                                            "#65536",
                                            "#1114111",
                                            "#1114112",
                                            "#2097151",
                                            "#2097152",
                                            "#2147483647",
                                            "#2147483648",
                                            "#4294967296",
                                            "#18446744073709551616",
                                            "#00065",
                                            "#x7fffffff",
                                            "#xffffffff",
                                            "#x100000000",
                                            std::string(63, 'a'),
                                            std::string(64, 'a'),
                                            "#" + std::string(60, '0') + "65",
                                            "#" + std::string(61, '0') + "65"};
    // The last four names lie on both sides of a length of 64: 63 and 64 letters, then '#' with
    // zeros and 65, which makes 1 + 60 + 2 = 63 and 1 + 61 + 2 = 64 characters. The numbers before
    // them sit at the edges of 1, 2, 3 and 4 byte UTF-8, of Unicode itself and of 32 and 64 bit
    // integers.
    for (const std::string &name : names) {
        // The x and y around the reference show whether the text before it is kept and the text
        // after it goes on at the right byte.
        cases.push_back({"&" + name + "; in a text", list_xml(call_xml(1, 100, "<city>x&" + name + ";y</city>"))});
        cases.push_back({"&" + name + "; in a name", list_xml(call_xml(1, 100, "<x&" + name + ";y/>"))});
        cases.push_back(
            {"&" + name + "; in an attribute", list_xml(call_xml(1, 100), "nextid=\"1&" + name + ";\" active=\"1\"")});
    }
    // With no semicolon, the reference runs straight into the '<' of the close tag.
    cases.push_back({"unterminated", list_xml(call_xml(1, 100, "<city>&amp</city>"))});
    // The whole table, a few references per call so that none is cut.
    std::string calls;
    // The order has no meaning beyond deciding which names share a call. A name added here is
    // picked up by the loop below, which goes by the size of the array.
    const char *table[] = {
        "AElig",  "Aacute", "Acirc",   "Agrave",  "Alpha",   "Aring",   "Atilde",  "Auml",    "Beta",   "Ccedil",
        "Chi",    "Dagger", "Delta",   "ETH",     "Eacute",  "Ecirc",   "Egrave",  "Epsilon", "Eta",    "Euml",
        "Gamma",  "Iacute", "Icirc",   "Igrave",  "Iota",    "Iuml",    "Kappa",   "Lambda",  "Mu",     "Ntilde",
        "Nu",     "OElig",  "Oacute",  "Ocirc",   "Ograve",  "Omega",   "Omicron", "Oslash",  "Otilde", "Ouml",
        "Phi",    "Pi",     "Prime",   "Psi",     "Rho",     "Scaron",  "Sigma",   "THORN",   "Tau",    "Theta",
        "Uacute", "Ucirc",  "Ugrave",  "Upsilon", "Uuml",    "Xi",      "Yacute",  "Yuml",    "Zeta",   "aacute",
        "acirc",  "acute",  "aelig",   "agrave",  "alefsym", "alpha",   "and",     "ang",     "aring",  "asymp",
        "atilde", "auml",   "bdquo",   "beta",    "brkbar",  "brvbar",  "bull",    "cap",     "ccedil", "cedil",
        "cent",   "chi",    "circ",    "clubs",   "cong",    "copy",    "crarr",   "cup",     "curren", "dArr",
        "dagger", "darr",   "deg",     "delta",   "diams",   "die",     "divide",  "ecirc",   "egrave", "empty",
        "emsp",   "ensp",   "epsilon", "equiv",   "eta",     "eth",     "euml",    "exist",   "fnof",   "forall",
        "frac12", "frac14", "frac34",  "frasl",   "gamma",   "ge",      "hArr",    "harr",    "hellip", "hibar",
        "iacute", "icirc",  "iexcl",   "igrave",  "image",   "infin",   "int",     "iota",    "iquest", "isin",
        "iuml",   "kappa",  "lArr",    "lambda",  "lang",    "laquo",   "larr",    "lceil",   "ldquo",  "le",
        "lfloor", "lowast", "loz",     "lrm",     "lsaquo",  "lsquo",   "macr",    "mdash",   "micro",  "middot",
        "minus",  "mu",     "nabla",   "ndash",   "ne",      "ni",      "not",     "notin",   "nsub",   "ntilde",
        "nu",     "oacute", "ocirc",   "oelig",   "ograve",  "oline",   "omega",   "omicron", "oplus",  "or",
        "ordf",   "ordm",   "oslash",  "otilde",  "otimes",  "ouml",    "para",    "part",    "permil", "perp",
        "phi",    "pi",     "piv",     "plusmn",  "pound",   "prime",   "prod",    "prop",    "psi",    "rArr",
        "radic",  "rang",   "raquo",   "rceil",   "rdquo",   "real",    "reg",     "rfloor",  "rho",    "rlm",
        "rsaquo", "rsquo",  "sbquo",   "scaron",  "sdot",    "sect",    "shy",     "sigma",   "sigmaf", "sim",
        "spades", "sub",    "sube",    "sum",     "sup",     "sup1",    "sup2",    "sup3",    "supe",   "szlig",
        "tau",    "there4", "theta",   "thinsp",  "thorn",   "tilde",   "times",   "trade",   "uArr",   "uacute",
        "uarr",   "ucirc",  "ugrave",  "uml",     "upsih",   "upsilon", "uuml",    "weierp",  "xi",     "yacute",
        "yen",    "zeta",   "zwj"};
    // Each step takes the next twenty names; the inner bound on k lets the last call hold the few
    // that are left.
    for (std::size_t i = 0; i < std::size(table); i += 20) {
        std::string path;
        for (std::size_t k = i; k < i + 20 && k < std::size(table); ++k) path += std::string("&") + table[k] + ";";
        // The ids become 1, 21, 41 and so on. The + 1 matters for the first group, since call_xml
        // would leave the attribute out for an id of 0.
        calls += call_xml(static_cast<uint32_t>(i + 1), 100, "<city>" + path + "</city>");
        // Searching from the end finds the empty path of the call just appended. 13 is the length
        // of "<path></path>", 6 + 7. Replacing it makes the references the call's first path,
        // where text passed as inside would have been its second.
        calls.replace(calls.rfind("<path></path>"), 13, "<path>" + path + "</path>");
    }
    cases.push_back({"the whole table", list_xml(calls)});
    expect_same(cases);
}

// Writes 20 files for each byte value, 13 with the byte in a different place and 7 with it before
// a chosen second byte: 5,120 files in all. Most are malformed; what counts is that the loads
// answer alike, not what they answer.
TEST(ListReaderAgainstTree, EveryByteValueInEveryPlace) {
    std::vector<Case> cases;
    // The counter is an int because an unsigned char could not reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        // Built by count and character so that the zero byte is kept; from a C string it would
        // come out empty.
        const std::string b(1, static_cast<char>(byte));
        const std::string label = "byte " + std::to_string(byte);
        cases.push_back({label + " in a text", list_xml(call_xml(1, 100, "<city>a" + b + "z</city>"))});
        cases.push_back({label + " in an integer", list_xml(call_xml(1, 100, "<port>1" + b + "</port>"))});
        // "100" occurs first in the date: the fields before it hold 2, 1, 0301234, 3, 60, 5551 and
        // 1. A change of call_xml's fixed values could move the replacement elsewhere. The digit
        // '5', for example, makes the date 150.
        cases.push_back(
            {label + " in a date", list_xml(call_xml(1, 100).replace(call_xml(1, 100).find("100"), 3, "1" + b + "0"))});
        // The byte stands in the open and the close tag alike, so where it counts as part of a
        // name the two still match.
        cases.push_back({label + " in a tag name", list_xml(call_xml(1, 100, "<a" + b + "b>t</a" + b + "b>"))});
        // Written out by hand because list_xml puts a space between the root's name and its
        // attributes, and here the byte has to touch the name.
        cases.push_back({label + " after the root's name",
                         kDecl + "<calllog" + b + " nextid=\"3\">" + call_xml(1, 5) + "</calllog>"});
        // Only the close tag holds the byte here, so with 'b' the element <a> meets </ab>.
        cases.push_back({label + " in a close tag", list_xml(call_xml(1, 100, "<a>t</a" + b + ">"))});
        cases.push_back(
            {label + " in an attribute value", list_xml(call_xml(1, 100), "nextid=\"4" + b + "\" active=\"1\"")});
        cases.push_back({label + " unquoted", list_xml(call_xml(1, 100), "nextid=4" + b + " active=\"1\"")});
        cases.push_back({label + " in an attribute name", list_xml(call_xml(1, 100), "next" + b + "id=\"4\"")});
        cases.push_back({label + " in a comment", list_xml(call_xml(1, 100, "<!-- " + b + " -->"))});
        cases.push_back(
            {label + " in a CDATA section", list_xml(call_xml(1, 100, "<path><![CDATA[" + b + "]]></path>"))});
        cases.push_back({label + " first", b + list_xml(call_xml(1, 100))});
        // The '>' completes what the byte may have opened: with '<' the file ends in an empty tag,
        // "<>".
        cases.push_back({label + " after the list", list_xml(call_xml(1, 100)) + b + ">"});
        // Two-byte sequences: a lead byte and the bytes that may follow.
        for (int next : {0x20, 0x3e, 0x80, 0xbf, 0xc0, 0xfe, 0xff}) {
            // The cast makes next one byte. The seven values are two ASCII characters, the ends 80
            // and BF of the range of UTF-8 continuation bytes, C0 just past it, and FE and FF,
            // which UTF-8 does not use.
            const std::string pair = b + static_cast<char>(next);
            // Two more continuation bytes follow the pair, so that lead bytes of longer sequences
            // find enough of them: E2 then 80 gives the full character E2 80 80 and one 80 left
            // over, while F0 then 80 gives four bytes that encode a small value in too long a
            // form.
            cases.push_back({label + " then " + std::to_string(next), list_xml(call_xml(1, 100,
                                                                                        "<name>a" + pair +
                                                                                            "\x80\x80"
                                                                                            "z</name>"))});
        }
    }
    expect_same(cases);
}

// Covers comments, CDATA sections, processing instructions and declarations, complete and with odd
// endings, then byte order marks, UTF-16 and content outside the list. Some markup is spelled with
// references: &#45; is '-', &#65; is 'A' and &#63; is '?', which shows whether the loads recognise
// the markup before or after decoding.
TEST(ListReaderAgainstTree, LeafNodesAndWhereTheyStand) {
    // Offsets found in this copy are used to insert into a fresh call_xml(1, 100), which has the
    // same text. The 8 and 6 added to them are the lengths of "<number>" and "<date>".
    const std::string one = call_xml(1, 100);
    std::vector<Case> cases = {
        {"comments", list_xml("<!-- a -->" + one + "<!---->" + "<!-- - -->" + "<!--->-->")},
        {"comment ends", list_xml(one + "<!-- -- -->" + "<!--x--->" + "<!-- x -- >-->")},
        {"comment as first child", list_xml(call_xml(1, 100).replace(one.find("<number>") + 8, 0, "<!-- c -->"))},
        {"comment in a date", list_xml(call_xml(1, 100).replace(one.find("<date>") + 6, 0, "<!--c-->"))},
        {"CDATA as a value", list_xml(call_xml(1, 100, "<city><![CDATA[Berlin]]></city>"))},
        {"CDATA ends", list_xml(one + "<x><![CDATA[a]]]></x><y><![CDATA[]]></y><z><![CDATA[]>]]></z>")},
        {"CDATA by a reference", list_xml(one + "<![CDAT&#65;[ x ]]>")},
        {"processing instructions", "<?pi x?>" + list_xml(one + "<?a?><?b ?"
                                                                "?><?"
                                                                "?>")},
        {"processing instruction by a reference", list_xml(one + "<&#63;x ?>?>")},
        {"declarations", "<!DOCTYPE calllog [<!ENTITY a 'b'>]>" + list_xml(one + "<!x &amp; y>")},
        {"declaration with a bad reference", list_xml(one + "<!x &zz; y>")},
        {"comment by references", list_xml(one + "<!-&#45; x -->")},
        {"byte order mark", "\xef\xbb\xbf" + list_xml(one)},
        {"byte order mark inside", list_xml(call_xml(1, 100,
                                                     "<city>a\xef\xbb\xbf"
                                                     "b</city>"))},
        {"UTF-16 big-endian", "\xfe\xff" + "\0<\0c\0a\0l\0l\0l\0o\0g\0/\0>"s},
        {"UTF-16 little-endian", "\xff\xfe" + "<\0c\0a\0l\0l\0l\0o\0g\0/\0>\0>"s},
        {"UTF-16 little-endian, ending in 3E 00", "\xff\xfe" + "<\0c\0a\0l\0l\0l\0o\0g\0/\0>\0"s},
        {"UTF-16 big-endian, a line feed at the end", "\xfe\xff" + "\0<\0c\0a\0l\0l\0l\0o\0g\0/\0>\0\n"s},
        {"UTF-16 surrogates", "\xfe\xff" + "\0<\0a\0>\xd8\x3d\xde\x00\xdc\x00\xdf\xff\0<\0/\0a\0>"s},
        {"text before the first element", " " + list_xml(one)},
        {"text at the top", list_xml(one) + "tail>"},
        {"two lists", list_xml(one) + list_xml(call_xml(2, 200))},
        {"list inside another element", "<x>" + list_xml(one).substr(kDecl.size()) + "</x>"},
        {"calls outside the list", "<call id=\"9\"><date>9</date></call>" + list_xml(one)},
        {"empty names", list_xml(one + "<></>")},
        {"self-closing forms", list_xml("<call id=\"1\"/><call id=\"2\" /><call id=\"3\" ?><date>3</date></call>")},
        {"a question mark ends a start tag", list_xml("<call id=\"1\"?><date>4</date></call>")},
        {"stray close of the document", list_xml(one) + "</\x01list-file>"},
    };
    expect_same(cases);
}

// Varies where calls stand in the tree, where fields stand in a call, and how values are written.
// A case passes when both loads agree, so the labels describe the input and no expected values are
// given.
TEST(ListReaderAgainstTree, WhereCallsAndFieldsAreFound) {
    // Neighbouring cases often differ by very little: "no sibling after a group" and "white space
    // closes a group" differ in one line feed after the inner call, so keep white space when
    // editing. Among the integers, 0x1f and 017 are 31 and 15 by C's base 0 rule, 4294967297 is
    // 2^32 + 1, and -9223372036854775809 is one below the least 64-bit value.
    std::vector<Case> cases = {
        {"nested groups", list_xml("<g><call id=\"1\"><date>5</date></call>\n<call id=\"2\"><date>6</date></call></g>\n"
                                   "<call id=\"3\"><date>7</date><call id=\"4\"><date>8</date></call></call>"
                                   "<h><call id=\"5\"><date>9</date></call></h><call id=\"6\"><date>10</date></call>")},
        {"no sibling after a group",
         list_xml("<g><call id=\"1\"><date>5</date></call></g><call id=\"2\"><date>7</date></call>")},
        {"white space closes a group",
         list_xml("<g><call id=\"1\"><date>5</date></call>\n</g><call id=\"2\"><date>7</date></call>")},
        {"a scan ends with its level",
         list_xml("<g><call id=\"1\"><date>5</date></call>\n</g><h><call id=\"2\"><date>7</date></call></h>")},
        {"deep climb",
         list_xml("<a><b><c><call id=\"1\"><date>5</date></call></c></b></a><call id=\"2\"><date>7</date></call>")},
        {"climb stops at the list",
         list_xml("<a><call id=\"1\"><date>5</date></call></a>") + "<call id=\"2\"><date>7</date></call>"},
        {"text between",
         list_xml("<x>t<call id=\"1\"><date>5</date></call>u</x>v<call id=\"2\"><date>6</date></call>")},
        {"fields at any depth",
         list_xml("<call id=\"1\"><x><date>5</date></x><y><z><number>12</number></z></y></call>")},
        {"field in a field", list_xml("<call id=\"1\"><date>5</date><name><number>9</number>Bob</name></call>")},
        {"first of repeated",
         list_xml("<call id=\"1\"><date>5</date><date>6</date><number/><number>7</number></call>")},
        {"integer split by spaces",
         list_xml("<call id=\"1\"><date>5</date><port> 3 4 </port><duration>\n9\t</duration></call>")},
        {"integer forms", list_xml("<call id=\"1\"><date>5</date><port>0x1f</port><duration>017</duration>"
                                   "<chargeunits>-1</chargeunits><calltype>+8</calltype></call>")},
        {"integer overflow", list_xml("<call id=\"1\"><date>5</date><duration>99999999999999999999</duration>"
                                      "<port>4294967297</port><calltype>-9223372036854775809</calltype></call>")},
        {"integer after an element", list_xml("<call id=\"1\"><date>5</date><port><x/>7</port></call>")},
        {"integer by references", list_xml("<call id=\"1\"><date>5</date><port>&#49;&#32;</port></call>")},
        {"integer with a leading reference space", list_xml("<call id=\"1\"><date>5</date><port>&#32;1</port></call>")},
        {"not an integer", list_xml("<call id=\"1\"><date>5</date><port>0x</port></call>")},
        {"not an integer outside a call", list_xml(call_xml(1, 5)) + "<port>09</port>"},
        {"dates", list_xml("<call id=\"1\"><date> +12x</date></call><call id=\"2\"><date>-7</date></call>"
                           "<call id=\"3\"><date>99999999999999999999</date></call><call><date>0x10</date></call>")},
        {"MSN types", list_xml("<call id=\"1\"><date>5</date><MSN type=\"UMTS\"/></call><call id=\"2\"><date>5</date>"
                               "<MSN type=\"POTSX\" name=\"" +
                               std::string(40, 'n') + "\">" + std::string(40, 'm') +
                               "</MSN></call><call id=\"3\"><date>5</date><MSN type=\"sip\">1</MSN></call>")},
        {"name type", list_xml("<call id=\"1\"><date>5</date><name type=\"" + std::string(50, 't') + "\">" +
                               std::string(120, 'x') + "</name></call>")},
        {"texts cut inside a character",
         list_xml("<call id=\"1\"><date>5</date><name>" + std::string(94, 'x') + "\xc3\xa9</name><number>" +
                  std::string(30, 'y') + "\xe2\x82\xac</number></call>")},
        {"ids", list_xml("<call id=\"-1\"><date>5</date></call><call id=\"2147483647\"><date>5</date></call>"
                         "<call id=\" 12z\"><date>5</date></call><call id=\"\"><date>5</date></call>")},
        {"header values",
         list_xml(call_xml(1, 5),
                  "nextid=\"2147483646\" active=\"-1\" lastsave=\"9223372036854775807\" firstsave=\"-5\"")},
        {"header values unquoted", list_xml(call_xml(1, 5), "nextid=12 active=0x1 lastsave='7' firstsave=99999999999")},
        {"inactive", list_xml(call_xml(1, 5), "active=\"2\"")},
        {"unknown attributes", list_xml(call_xml(1, 5), "a=\"1\" nextid=\"3\" b='2' c=x")},
        {"attribute forms",
         list_xml("<call  id = \"4\" ><date>5</date></call><call id='5'x='1'><date>6</date></call>")},
        {"duplicate attribute", list_xml(call_xml(1, 5), "nextid=\"1\" a=\"\" nextid=\"2\"")},
        {"quoted attribute name", list_xml(call_xml(1, 5), "\"a\"=\"1\"")},
        {"attribute without value", list_xml(call_xml(1, 5), "nextid")},
    };
    expect_same(cases);
}

// A text longer than its field is cut where the field's size falls, moved
// back to the start of a character the cut would split; a text that is no
// UTF-8 before the cut is cut at the byte. Every text field and attribute,
// with the cut before, inside and after a character of 2, 3 and 4 bytes and
// a byte that starts none.
TEST(ListReaderAgainstTree, TextsCutAtTheFieldsSize) {
    // call builds a whole call with the text in one field. The lambdas below capture nothing,
    // which is what lets them convert to this plain function pointer.
    struct Field {
        const char *name;
        std::size_t size;
        std::string (*call)(const std::string &text);
    };
    // Sizes come from the struct itself, so the cases move along when a field is resized. A size
    // has to be at least 5: the loop starts at size - 5 in unsigned arithmetic, and for a smaller
    // field that would wrap round and skip the loop.
    const Field fields[] = {
        {"number", sizeof(call_log_entry::number),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><number>" + t + "</number></call>"; }},
        {"msn", sizeof(call_log_entry::msn),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><MSN>" + t + "</MSN></call>"; }},
        {"name", sizeof(call_log_entry::name),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><name>" + t + "</name></call>"; }},
        {"name type", sizeof(call_log_entry::name_type),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><name type=\"" + t + "\">x</name></call>"; }},
        {"port name", sizeof(call_log_entry::port_name),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><port_name>" + t + "</port_name></call>"; }},
        {"msn name", sizeof(call_log_entry::msn_name),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><MSN name=\"" + t + "\">1</MSN></call>"; }},
        {"path", sizeof(call_log_entry::path),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><path>" + t + "</path></call>"; }},
        {"city", sizeof(call_log_entry::city),
         [](const std::string &t) { return "<call id=\"1\"><date>5</date><city>" + t + "</city></call>"; }},
    };
    // The two references spell the first two characters again in 6 bytes each, though they decode
    // to 2 and 3. With them the place in the file and the place in the field drift apart, and the
    // cut has to follow the decoded text.
    const std::string characters[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x93\x9e", "&#xe9;", "&euro;", "\xe9"};
    std::vector<Case> cases;
    for (const Field &field : fields) {
        for (const std::string &c : characters) {
            // The character starts from 4 bytes before the cut to 1 after it.
            for (std::size_t before = field.size - 5; before <= field.size; ++before) {
                // A field of 32 bytes gets 27 to 32 letters before the character. At the low end a
                // character of 2 bytes gives 27 + 2 + 2 = 31 bytes, one less than the field; with
                // every letter more the text outgrows it and the cut at 31 meets another byte of
                // the character.
                const std::string text = std::string(before, 'a') + c + "zz";
                cases.push_back({std::string(field.name) + ", " + std::to_string(before) + " bytes, then " + c,
                                 list_xml(field.call(text))});
            }
        }
        // The first byte is already invalid, as the b after it continues no sequence, and the
        // whole text is one byte longer than the field.
        cases.push_back({std::string(field.name) + ", no UTF-8 before the cut",
                         list_xml(field.call("\xe9" + std::string(field.size, 'b')))});
    }
    expect_same(cases);
}

// The sizes a hostile file reaches, against the tree as far as it answers in
// reasonable time (its attribute search is quadratic).
TEST(ListReaderAgainstTree, LargeFiles) {
    std::vector<Case> cases;
    // The number lies below 20,000 nested elements inside the call, so finding it means going all
    // the way down, and code that recursed per level would need a stack of that depth.
    std::string deep = "<call id=\"1\"><date>5</date>";
    for (int i = 0; i < 20000; ++i) deep += "<d>";
    deep += "<number>42</number>";
    for (int i = 0; i < 20000; ++i) deep += "</d>";
    cases.push_back({"20,000 levels", list_xml(deep + "</call>")});
    cases.push_back({"a text of 1 MB", list_xml(call_xml(1, 5, "<city>" + std::string(1 << 20, 'c') + "</city>"))});
    // The long name appears in the open and the close tag, so both loads also have to compare
    // 100,000 characters to match them.
    cases.push_back(
        {"a name of 100 KB",
         list_xml(call_xml(1, 5, "<" + std::string(100000, 'n') + ">x</" + std::string(100000, 'n') + ">"))});
    std::string attributes;
    // Each attribute begins with its own space, which lets the string follow another attribute
    // directly.
    for (int i = 0; i < 3000; ++i) attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    cases.push_back({"3,000 attributes", list_xml(call_xml(1, 5), "nextid=\"4\"" + attributes)});
    // a17 comes first with the value 0 and again from the loop with 17, so the copies differ in
    // value and lie apart from each other.
    cases.push_back({"3,000 attributes, one twice", list_xml(call_xml(1, 5), "a17=\"0\"" + attributes)});
    expect_same(cases);
}

// Sends far more calls than the other tests through the choice of which to keep and in what order,
// with dates rising, falling, mixed, repeated and zero, and with ids given or handed out.
TEST(ListReaderAgainstTree, CallsInAnyDateOrder) {
    // The fixed seed gives the same dates on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 random(23);
    std::vector<Case> cases;
    // The number field holds the call's position in the file. Calls with equal dates can thus be
    // told apart, and a wrong order among them shows up as a difference.
    auto calls = [](const std::vector<int64_t> &dates, bool ids) {
        std::string xml;
        for (std::size_t i = 0; i < dates.size(); ++i) {
            xml += "<call";
            if (ids) xml += " id=\"" + std::to_string(i + 1) + "\"";
            xml += "><date>" + std::to_string(dates[i]) + "</date><number>" + std::to_string(i) + "</number></call>";
        }
        return xml;
    };
    // The dates run from 1000 to 27999, all different and none zero; the shuffled and descending
    // lists hold the same values.
    std::vector<int64_t> ascending(27000);
    for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = 1000 + static_cast<int64_t>(i);
    std::vector<int64_t> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<int64_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<int64_t> few_dates(27000);
    // Dates of 1 to 7 make close to 3,900 calls share each one, so order among equal dates decides
    // a lot here. Zero is kept out and has its own list below.
    for (int64_t &date : few_dates) date = 1 + static_cast<int64_t>(random() % 7);
    std::vector<int64_t> with_zeros = shuffled;
    // Every 13th call from the first on gets a date of 0, 2,077 of the 27,000.
    for (std::size_t i = 0; i < with_zeros.size(); i += 13) with_zeros[i] = 0;
    cases.push_back({"27,000 in date order", list_xml(calls(ascending, true))});
    cases.push_back({"27,000 shuffled", list_xml(calls(shuffled, true))});
    cases.push_back({"27,000 descending", list_xml(calls(descending, true))});
    cases.push_back({"27,000 on seven dates", list_xml(calls(few_dates, true))});
    cases.push_back({"27,000 without ids", list_xml(calls(shuffled, false), "active=\"1\"")});
    // Only 13,647 ids lie between this nextid and 2147483647, so counting up for 27,000 calls
    // would pass the largest signed 32-bit value about half way through the file.
    cases.push_back(
        {"27,000 without ids from a nextid near the end", list_xml(calls(few_dates, false), "nextid=\"2147470000\"")});
    cases.push_back({"27,000 with dates of 0", list_xml(calls(with_zeros, false))});
    cases.push_back({"27,000 inactive", list_xml(calls(shuffled, true), "active=\"0\"")});
    expect_same(cases);
}

// Work the reader does for a file of about 1 MB of each hostile kind, as
// characters decoded and other steps per byte of the file.
TEST(ListReaderWork, IsBoundedForHostileFiles) {
    struct Hostile {
        const char *label;
        std::string text;
    };
    std::vector<Hostile> files;
    std::string attributes;
    for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
    files.push_back({"100,000 attributes", list_xml("", "nextid=\"1\"" + attributes)});
    std::string shared_prefix;
    const std::string prefix(1000, 'p');
    // The names are equal for 1,000 characters and differ in the digits after them. Comparing each
    // with each would take 499,500 comparisons of over 1,000 characters, some 500 million, where
    // the limit for this file is about 40 million.
    for (int i = 0; i < 1000; ++i) shared_prefix += " " + prefix + std::to_string(i) + "=\"\"";
    files.push_back({"1,000 attributes with a long common prefix", list_xml("", shared_prefix)});
    std::string deep;
    for (int i = 0; i < 170000; ++i) deep += "<d>";
    for (int i = 0; i < 170000; ++i) deep += "</d>";
    files.push_back({"170,000 levels", list_xml(deep)});
    files.push_back(
        {"one name of 500 KB", list_xml("<" + std::string(500000, 'n') + "></" + std::string(500000, 'n') + ">")});
    files.push_back({"a text of 1 MB", list_xml(call_xml(1, 5, "<city>" + std::string(1 << 20, 'c') + "</city>"))});
    std::string references;
    // A pair of references is 14 bytes in the file and decodes to 3, which puts the work into
    // decoding and not into copying text.
    for (int i = 0; i < 100000; ++i) references += "&eacute;&#x41;";
    files.push_back({"200,000 references", list_xml(call_xml(1, 5, "<city>" + references + "</city>"))});
    std::string comments;
    // The lone '-' inside each comment looks like the start of its end, so the search for "-->"
    // has to begin again every time.
    for (int i = 0; i < 100000; ++i) comments += "<!-- - -->";
    files.push_back({"100,000 comments", list_xml(comments)});
    std::string calls;
    // Dates fall from 27000 to 1 and no call has an id, so the file lists the newest call first.
    for (int i = 0; i < 27000; ++i) calls += "<call><date>" + std::to_string(27000 - i) + "</date></call>";
    files.push_back({"27,000 calls", list_xml(calls)});

    // Takes what the reader hands over without building a list, so the file goes through the
    // reader alone.
    struct Counting final : ListSink {
        void header(const HeaderValues &) override {}
        void call(const call_log_entry &) override { ++calls; }
        uint64_t calls = 0;
    };
    for (const Hostile &file : files) {
        fuzz::PieceSource source(file.text.data(), file.text.size(), 8192);
        Counting sink;
        const ListRead read = read_list(source, sink);
        // Other outcomes are accepted, since the limit on the work has to hold for a file that is
        // refused as well.
        EXPECT_NE(read.outcome, ReadOutcome::read_error) << file.label;
        const uint64_t work = read.work.characters + read.work.steps;
        // For a file of 1,000,000 bytes the limit is 40 million characters and steps together. A
        // linear reader stays under it at any size, while quadratic work goes past it at the sizes
        // used here.
        EXPECT_LE(work, 40 * file.text.size()) << file.label << ": " << read.work.characters << " characters and "
                                               << read.work.steps << " steps for " << file.text.size() << " bytes";
    }
}

// The scans take one character at a time and cannot look ahead or go back, so their results are
// compared with strtoll and strtol, which see the whole text. The texts must hold no zero byte,
// because the C functions would stop there and the scans would not.
TEST(NumberScans, MatchTheCLibrary) {
    const std::vector<std::string> texts = {"0",
                                            "7",
                                            "-7",
                                            "+7",
                                            " 12",
                                            "\t\n\r 12",
                                            "12abc",
                                            "abc",
                                            "",
                                            "-",
                                            "+",
                                            "- 1",
                                            "--1",
                                            "0x10",
                                            "0X1f",
                                            "0x",
                                            "0xg",
                                            "010",
                                            "08",
                                            "0009",
                                            "9223372036854775807",
                                            "9223372036854775808",
                                            "-9223372036854775808",
                                            "-9223372036854775809",
                                            "99999999999999999999999",
                                            "2147483647",
                                            "2147483648",
                                            "-2147483649",
                                            "4294967296",
                                            "0x7fffffffffffffff",
                                            "0x8000000000000000",
                                            "-0x8000000000000000",
                                            "0xffffffffffffffffff",
                                            "1 2",
                                            "12 ",
                                            "0777777777777777777777",
                                            "01777777777777777777777",
                                            "1\x80",
                                            "\xc3\xa9"};
    for (const std::string &text : texts) {
        // Both scans keep state between characters, so each text needs new ones.
        DecimalScan decimal;
        IntegerNodeScan integer;
        // Reading the text as unsigned char passes the bytes from 0x80 up as 128 to 255 and not as
        // negative values.
        for (unsigned char c : text) {
            decimal.feed(c);
            integer.feed(c);
        }
        // The value can be asked for after any character, with no closing call. Out of range it
        // has to stick at the limit as strtoll does: 9223372036854775808 gives
        // 9223372036854775807.
        EXPECT_EQ(decimal.value(), std::strtoll(text.c_str(), nullptr, 10)) << text;
        char *end = nullptr;
        // Base 0 lets the prefix choose: 0x for hexadecimal, a leading 0 for octal. So "010" is 8,
        // while "08" stops before the 8 and "0x" before the x, and neither counts as whole.
        const long converted = std::strtol(text.c_str(), &end, 0);
        // The test for an empty text is needed because strtol then leaves end on the terminating
        // zero, which would look like a complete conversion.
        const bool whole = !text.empty() && *end == '\0';
        EXPECT_EQ(integer.whole(), whole) << text;
        if (whole) {
            // The value is cut to 32 bits and not limited to them. Where long has 64 bits,
            // 4294967296 becomes 0 and 2147483648 becomes -2147483648.
            EXPECT_EQ(integer.value(), static_cast<int32_t>(converted)) << text;
        }
    }
    // A numeric reference's digits: letters, digits and '#' only.
    const std::vector<std::string> references = {"",
                                                 "0",
                                                 "65",
                                                 "00065",
                                                 "12abc",
                                                 "1#2",
                                                 "#1",
                                                 "x41",
                                                 "X41",
                                                 "0x41",
                                                 "0X41",
                                                 "0x",
                                                 "0xg",
                                                 "00x41",
                                                 "fF",
                                                 "3cG",
                                                 "2147483647",
                                                 "2147483648",
                                                 "4294967356",
                                                 "9223372036854775807",
                                                 "9223372036854775808",
                                                 "18446744073709551616",
                                                 "7fffffff",
                                                 "ffffffff",
                                                 "100000000",
                                                 "7fffffffffffffff",
                                                 "8000000000000000",
                                                 "ffffffffffffffffff",
                                                 std::string(60, '0') + "65"};
    // Every text is tried in both bases: "65" is 65 and 101, "0x41" is 0 and 65, "fF" is 0 and
    // 255. 4294967356 is 2^32 + 60, which would turn into '<' if the result were cut to 32 bits.
    for (const std::string &text : references) {
        for (const int base : {10, 16}) {
            EXPECT_EQ(parse_reference_number(text.c_str(), static_cast<unsigned>(base)),
                      std::strtol(text.c_str(), nullptr, base))
                << text << " in base " << base;
        }
    }
}

// A load beside a recorder hands its ids out again from the nextid as it is
// when it puts the list in place: the same as a build from that nextid.
TEST(CallSelection, IdsHandedOutAgainAreThoseOfABuildFromThere) {
    // Builds a list from one nextid, hands its ids out again from another, and compares it with a
    // list built from that other nextid at the start.
    std::string calls;
    for (int i = 0; i < 900; ++i) {
        // Every third call carries its own id, 1, 4, 7 up to 898, and the other 600 wait for one.
        // 7919 has no common factor with 600, so the dates jump about, 1, 120, 239, and reach all
        // 600 values; calls i and i + 600 share a date.
        calls += "<call" + std::string(i % 3 == 0 ? " id=\"" + std::to_string(i + 1) + "\"" : "") + "><date>" +
                 std::to_string(1 + (i * 7919) % 600) + "</date></call>";
    }
    // The list names no nextid, so the ids start from the one in the header passed to build_text.
    // The comparison depends on this.
    const std::string text = list_xml(calls, "active=\"1\"");
    // Past the largest id the ids depend on the calls held at each step:
    // those are left to a build again.
    struct Later {
        // The second member is the answer expected from hand_out_ids_again; false means it has to
        // decline and leave the list to a new build.
        uint32_t nextid;
        bool handed_out_again;
    };
    // 8 lies among the ids the file itself uses and 1000 above them all. From 2147483640 only 7
    // more ids lead to 2147483647, far too few for 600 calls.
    for (const Later l : {Later{8, true}, Later{1000, true}, Later{0, false}, Later{2147483640u, false},
                          Later{2147483646u, false}, Later{2147483647u, false}, Later{4000000000u, false}}) {
        const uint32_t later = l.nextid;
        // A copy, so setting its nextid further down does not reach the segment, and each round
        // starts from the same header.
        call_log_header from = fuzz::start_segment()->header;
        BuiltList again;
        ASSERT_EQ(build_text(text, from, again), CALL_LOG_OK);
        // Taken before the ids are handed out again, so that a refusal can be checked against it.
        const call_log_shm before = *again.list;
        // An assertion and not an expectation, because the branch below relies on the answer being
        // the expected one.
        ASSERT_EQ(hand_out_ids_again(again, later), l.handed_out_again) << later;
        if (!l.handed_out_again) {
            // A refusal has to come before the first change: the whole list is compared byte by
            // byte, not just its ids.
            EXPECT_EQ(std::memcmp(&before, again.list.get(), sizeof before), 0) << later << ": changed";
            continue;
        }
        // Changed only now, after the first list was built from the old value. The second build
        // then starts where the first list's ids were handed out again.
        from.nextid = later;
        BuiltList fresh;
        ASSERT_EQ(build_text(text, from, fresh), CALL_LOG_OK);
        EXPECT_EQ(again.list->header.nextid, fresh.list->header.nextid) << later;
        // The list also has to remember the nextid its ids were counted from, not just the one it
        // ended with.
        EXPECT_EQ(again.nextid_before, later);
        // Has to hold before the loop, which indexes both lists by one count.
        ASSERT_EQ(again.list->header.entry_count, fresh.list->header.entry_count);
        for (uint32_t k = 0; k < fresh.list->header.entry_count; ++k) {
            // Equal ids slot by slot mean that ids given in the file stayed with their calls and
            // that the new ones went out in the same order as in a build.
            EXPECT_EQ(again.list->entries[k].id, fresh.list->entries[k].id) << later << " slot " << k;
        }
    }
}

// Files a plain tree read takes for something they are not: a start tag that
// the text ends inside (here at a byte that does not decode) reads as an
// empty element, and a list whose root is cut so loads as an empty list; a
// close tag of the tree's own top node closes it, and what follows is never
// freed. Both readers refuse them.
TEST(ListReaderAgainstTree, RefusesWhatTheTreeReadWrongly) {
    // This test does not go through expect_same, so it has to make this call itself.
    silence_mxml_errors();
    // In the first two texts the odd byte touches the root's name, and a nextid and a call follow
    // it, so a load that stopped there would have lost real content. The third closes its root
    // properly and only then names the top node.
    const std::vector<Case> cases = {
        {"root cut by a byte that does not decode",
         kDecl + "<calllog\xff nextid=\"5\">" + call_xml(1, 5) + "</calllog>"},
        {"root cut by a control character", kDecl + "<calllog\x01 nextid=\"5\">" + call_xml(1, 5) + "</calllog>"},
        {"close tag of the top node", kDecl + "<calllog/></list-file>trailing text<a/>"},
    };
    for (const Case &c : cases) {
        fuzz::write_list_file(c.text.data(), c.text.size());
        // Agreement is not enough here, since both loads could accept the file in the same way.
        // Each is therefore checked for the failure code itself.
        EXPECT_EQ(fuzz::reference_load(fuzz::kListFile).result, CALL_LOG_ERR_FAIL) << c.label;
        EXPECT_EQ(fuzz::shipped_load(fuzz::kListFile).result, CALL_LOG_ERR_FAIL) << c.label;
    }
}

}  // namespace
