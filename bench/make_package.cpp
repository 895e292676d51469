// Writes a deterministic benchmark package: Korva.rb, Ruby-like text files of 2–40 KB spread over
// folders, and a few incompressible assets, for bench/run.sh.
//
//   korva-bench-make-package OUT.rbz [--texts N] [--folders N] [--assets N] [--asset-mib N]
//                            [--method deflate|store|zstd] [--seed N]
//   korva-bench-make-package OUT.rbz --plugin [--seed N]
//
// The method applies to the text files; the assets are always Stored, as a packer leaves data that
// does not compress. The same arguments always give the same bytes.
//
// --plugin makes a package of the size and shape people install: about 80 files and 300 KB of
// Ruby, HTML, CSS, JavaScript, PNG images and fonts, Deflated (Stored where Deflate does not
// shrink, as zip does), with a manifest giving its version.
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Defaults for a run that names only OUT: 3000 texts over 40 folders make 75 per folder, and 4
// assets of 8 MiB add 32 MiB of data. With plugin set, just out and seed are read, since
// write_plugin has its own fixed counts.
struct Options {
    std::string out;
    int texts = 3000;
    int folders = 40;
    int assets = 4;
    int asset_mib = 8;
    std::string method = "deflate";
    std::uint64_t seed = 1;
    bool plugin = false;
};

// One sequence drives the whole package, so the content depends on how many draws came before it.
// Adding, dropping or moving a single draw changes what is generated after it for a given seed.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {  // splitmix64
        // The state only steps by a constant, wrapping modulo 2^64; the mixing below works on a
        // copy and never feeds back into it. Seed 0 therefore works like any other.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1, so below(26) is 0 to 25. n must not be 0, as the remainder would divide by
    // it.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

constexpr const char* kWords[] = {
    "model",   "entities", "selection", "face",    "edge",     "point",   "vector", "transform",
    "group",   "layer",    "material",  "texture", "observer", "dialog",  "menu",   "toolbar",
    "command", "bounds",   "origin",    "normal",  "length",   "width",   "height", "offset",
    "profile", "segment",  "curve",     "camera",  "view",     "options", "status", "result",
    "value",   "index",    "count",     "name",    "path",     "export",  "import", "settings"};
constexpr const char* kCalls[] = {"each", "map", "select", "find", "reject", "each_with_index"};

// The view points into a string literal, so it stays valid for the whole program. Code that needs
// a std::string or a C string wraps it first.
std::string_view word(Random& r) {
    return kWords[r.below(std::size(kWords))];
}

// Plausible Ruby: modules, methods, assignments, calls, blocks, comments and strings.
std::string ruby_text(Random& r, std::size_t size) {
    std::string s = "# frozen_string_literal: true\n\nmodule Korva\n";
    // size is a lower limit: it is tested only between methods, so the text runs over by up to one
    // whole method plus the closing end. A size of 0 gives just the module's opening and its end.
    while (s.size() < size) {
        s += "  # ";
        s += word(r);
        s += " of the ";
        s += word(r);
        s += ", kept in ";
        s += word(r);
        s += "\n  def ";
        s += word(r);
        s += '_';
        s += word(r);
        s += '(';
        s += word(r);
        s += ", ";
        s += word(r);
        s += " = nil)\n";
        // Two to seven statements per method, each of one of the four shapes below with equal
        // chance.
        const std::size_t lines = 2 + r.below(6);
        for (std::size_t i = 0; i < lines; ++i) {
            switch (r.below(4)) {
                case 0:
                    s += "    @" + std::string(word(r)) + " = " + std::string(word(r)) + '.' +
                         std::string(word(r)) + '(' + std::to_string(r.below(16)) + ")\n";
                    break;
                case 1:
                    s += "    " + std::string(word(r)) + '.' + kCalls[r.below(std::size(kCalls))] +
                         " { |" + std::string(word(r)) + "| " + std::string(word(r)) + " << " +
                         std::string(word(r)) + " }\n";
                    break;
                case 2:
                    s += "    return " + std::string(word(r)) + " if " + std::string(word(r)) +
                         ".nil?\n";
                    break;
                default:
                    s += "    UI.messagebox(\"" + std::string(word(r)) + ' ' +
                         std::string(word(r)) + ": #{" + std::string(word(r)) + "}\")\n";
                    break;
            }
        }
        s += "  end\n\n";
    }
    s += "end\n";
    return s;
}

// Low byte first whatever the host's byte order, as ZIP wants: 0x0314 becomes 14 03. Bits above
// the sixteenth are dropped.
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" mark that opens a
// local header.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// What the central directory must repeat about an entry already on disk. crc and size describe the
// unpacked data, stored_size the bytes really written, and offset is where the entry's local
// header starts.
struct Written {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t stored_size;
    std::uint32_t size;
    std::uint32_t offset;
    std::uint32_t attributes;
};

// Entries go straight to the file as they are added, and only their Written records stay in
// memory. Call finish() once, last: it writes the directory from those records and closes the
// file, so nothing can be added afterwards.
class ZipWriter {
  public:
    // Opening with "wb" empties an existing file. A failure ends the program here, so the other
    // methods can rely on file_ being open.
    explicit ZipWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }

    // The name must end in "/", which is how ZIP marks a folder. The entry is Stored with no data;
    // the Unix mode sits in the upper half of the attributes, so 040755 (0x41ED) becomes
    // 0x41ED0000.
    void folder(const std::string& name) { add(name, "", 0, 040755u << 16); }

    // Besides the three methods main accepts, "deflate-or-store" picks per file and is used by
    // write_plugin. Any name not tested for here ends in the last branch and is deflated.
    void file(const std::string& name, const std::string& data, const std::string& method) {
        const std::uint32_t mode = 0100644u << 16;
        if (method == "deflate-or-store") {
            // A reference to scratch_, not a copy: it holds good until the next call of
            // deflated(), and add() writes it out before that can happen.
            const std::string& packed = deflated(data);
            if (packed.size() < data.size()) {
                add(name, data, 8, mode, &packed);
            } else {
                add(name, data, 0, mode);
            }
        } else if (method == "store") {
            add(name, data, 0, mode);
        } else if (method == "zstd") {
            // ZSTD_compressBound gives the worst case for this input, so the one-shot call has
            // room enough; the string is then cut to the bytes produced.
            std::string out(ZSTD_compressBound(data.size()), '\0');
            const std::size_t n =
                ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
            out.resize(n);
            // 93 is ZIP's method number for Zstandard, as 8 is for Deflate and 0 for Stored.
            add(name, data, 93, mode, &out);
        } else {
            // Keeps the deflated form even where it is larger than the input, unlike
            // "deflate-or-store". The address is that of scratch_, which outlives the call.
            add(name, data, 8, mode, &deflated(data));
        }
    }

    // Closes the archive with its central directory.
    void finish() {
        // Taken before the directory is written, because the end record must say where the
        // directory begins.
        const long start = std::ftell(file_);
        std::string cd;
        for (const Written& w : written_) {
            put32(cd, 0x02014b50);
            // 788, or 0x0314: the low byte 20 is ZIP version 2.0, the high byte 3 the system whose
            // file modes the attributes carry.
            put16(cd, 3 << 8 | 20);  // made on Unix
            put16(cd, 20);
            // No flags: the sizes stand in the local headers themselves, with no data descriptor
            // behind the data. members() in the codec benchmark depends on that to step from entry
            // to entry.
            put16(cd, 0);
            put16(cd, w.method);
            put32(cd, 0x5A210000);  // a fixed time stamp keeps the bytes the same
            put32(cd, w.crc);
            put32(cd, w.stored_size);
            put32(cd, w.size);
            put16(cd, static_cast<std::uint32_t>(w.name.size()));
            // The four zeros are the lengths of the extra field and the comment, the disk number
            // and the internal attributes.
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put32(cd, w.attributes);
            put32(cd, w.offset);
            cd += w.name;
        }
        // Measured before the end record joins the same string, so that it counts the directory
        // entries alone.
        const auto cd_size = static_cast<std::uint32_t>(cd.size());
        put32(cd, 0x06054b50);
        put16(cd, 0);
        put16(cd, 0);
        // The count appears twice, for this disk and for the whole archive; with a single disk
        // they are equal.
        put16(cd, static_cast<std::uint32_t>(written_.size()));
        put16(cd, static_cast<std::uint32_t>(written_.size()));
        put32(cd, cd_size);
        put32(cd, static_cast<std::uint32_t>(start));
        put16(cd, 0);
        std::fwrite(cd.data(), 1, cd.size(), file_);
        std::fclose(file_);
    }

  private:
    // Packs data in one go into scratch_, which is reused from file to file so that its memory
    // need not be allocated afresh. The result is overwritten by the next call.
    std::string& deflated(const std::string& data) {
        z_stream z{};
        // Negative window bits select raw Deflate without zlib's header and trailer, the form ZIP
        // stores and the form the codec benchmark's inflate_zlib reads back.
        deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // The bound depends on the settings just given, so it has to follow deflateInit2. With
        // this much room a single deflate call with Z_FINISH can complete the stream.
        scratch_.resize(deflateBound(&z, data.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(scratch_.data());
        z.avail_out = static_cast<uInt>(scratch_.size());
        deflate(&z, Z_FINISH);
        // Cuts the string from the worst case to the real length, which add() then records as the
        // stored size.
        scratch_.resize(z.total_out);
        deflateEnd(&z);
        return scratch_;
    }

    // data is always the unpacked content, from which the checksum and size come; stored is the
    // packed form to write. Leaving stored null means that both are the same bytes, as for a
    // Stored entry.
    void add(const std::string& name, const std::string& data, std::uint16_t method,
             std::uint32_t attributes, const std::string* stored = nullptr) {
        if (stored == nullptr) {
            stored = &data;
        }
        // Built before anything is written, so that ftell gives the position of this entry's
        // header rather than of its data.
        const Written w{name,
                        method,
                        static_cast<std::uint32_t>(
                            crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
                        static_cast<std::uint32_t>(stored->size()),
                        static_cast<std::uint32_t>(data.size()),
                        static_cast<std::uint32_t>(std::ftell(file_)),
                        attributes};
        std::string head;
        put32(head, 0x04034b50);
        put16(head, 20);
        put16(head, 0);
        put16(head, method);
        put32(head, 0x5A210000);
        put32(head, w.crc);
        put32(head, w.stored_size);
        put32(head, w.size);
        put16(head, static_cast<std::uint32_t>(name.size()));
        put16(head, 0);
        head += name;
        // Header, name and data follow each other without a gap: "Korva/" takes 30 + 6 = 36 bytes
        // and has no data, so the next header starts 36 bytes after its own.
        std::fwrite(head.data(), 1, head.size(), file_);
        std::fwrite(stored->data(), 1, stored->size(), file_);
        written_.push_back(w);
    }

    std::FILE* file_;
    std::vector<Written> written_;
    std::string scratch_;
};

constexpr const char* kCssProperties[] = {"margin",      "padding",     "color",   "background",
                                          "border",      "font-size",   "display", "line-height",
                                          "align-items", "white-space", "width",   "height"};
constexpr const char* kCssValues[] = {"0",    "4px",  "8px 12px", "#2d3748", "#f7fafc", "flex",
                                      "none", "auto", "1.4",      "100%",    "nowrap",  "14px"};

// Style sheets: rules of a few declarations each.
std::string css_text(Random& r, std::size_t size) {
    std::string s = "/* Korva dialogs */\n";
    while (s.size() < size) {
        s += '.' + std::string(word(r)) + '-' + std::string(word(r));
        // About one rule in three gets a child selector, such as ".menu-edge > .layer".
        s += r.below(3) == 0 ? " > ." + std::string(word(r)) : std::string();
        s += " {\n";
        const std::size_t lines = 1 + r.below(5);
        for (std::size_t i = 0; i < lines; ++i) {
            s += "  ";
            s += kCssProperties[r.below(std::size(kCssProperties))];
            s += ": ";
            s += kCssValues[r.below(std::size(kCssValues))];
            s += ";\n";
        }
        s += "}\n\n";
    }
    return s;
}

// Script: functions of a dialog's code, readable (the dialogs' own) or squeezed onto few lines
// (a bundled library), which compresses less.
std::string js_text(Random& r, std::size_t size, bool minified) {
    std::string s = minified ? "!function(e,t){\"use strict\";" : "'use strict';\n\n";
    // Empty when minified, which removes the line breaks and indents from the functions below,
    // while the wording of the statements stays the same.
    const std::string_view nl = minified ? "" : "\n";
    const std::string_view in = minified ? "" : "  ";
    // Readable names are plain words. Minified ones are a letter and a number from 0 to 99, such
    // as "k37"; the initial "e" only makes n[0] exist to be overwritten.
    const auto name = [&r, minified] {
        std::string n(minified ? std::string_view("e") : word(r));
        if (minified) {
            n[0] = static_cast<char>('a' + r.below(26));
            n += std::to_string(r.below(100));
        }
        return n;
    };
    // Goes into each function's name, so that two functions with the same word still differ:
    // "camera0", then "camera1".
    std::size_t n = 0;
    // Appended piece by piece: each line is a call, a test and a map.
    const auto put = [&s](std::initializer_list<std::string_view> parts) {
        for (const std::string_view part : parts) {
            s += part;
        }
    };
    while (s.size() < size) {
        const std::string a = name();
        const std::string b = name();
        // A braced list is evaluated left to right, so the draws happen in the order written. The
        // strings from to_string live until the call ends, long enough for the views onto them.
        put({"function ", word(r), std::to_string(n++), "(", a, ",", b, "){", nl});
        put({in, "const ", b, "_", std::to_string(r.below(1000)), "=", a, ".", word(r), "(",
             std::to_string(r.below(4096)), ");", nl});
        put({in, "if(!", a, "){return sketchup.", word(r), "(", b, ",'", word(r), "');}", nl});
        put({in, "return ", a, ".map(", b, "=>", b, ".", word(r), "*", std::to_string(r.below(97)),
             ");", nl, "}", nl, nl});
    }
    if (minified) {
        // Closes the function opened by the first line of the minified text.
        s += "}(window);\n";
    }
    return s;
}

// Bytes that do not compress: what a PNG's image data or a WOFF2 font holds.
std::string noise(Random& r, std::size_t size) {
    std::string s(size, '\0');
    // One draw per byte, of which the low eight bits are kept.
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>(r.next() & 0xFF);
    }
    return s;
}

// A PNG: its signature and header, then compressed image data.
std::string png(Random& r, std::size_t size) {
    // The length is given because the literal holds zero bytes, at the first of which a plain C
    // string would end. The result is 29 + size + 12 bytes, so size counts only the noise.
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x20\0\0\0\x20\x08\x06\0\0\0", 29);
    s.append(noise(r, size));
    s.append("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return s;
}

// A TrueType font: tables of small numbers, which compress about by half.
std::string ttf(Random& r, std::size_t size) {
    std::string s("\0\1\0\0\0\x0c\0\x80\0\x03\0\x40", 12);
    while (s.size() < size) {
        // A quarter of the bytes can take any value and the rest are 0 to 11; that uneven spread
        // is what Deflate can shrink. Bytes come one at a time, so the text ends at exactly size,
        // if that is 12 or more.
        s += static_cast<char>(r.below(4) == 0 ? r.next() & 0xFF : r.below(12));
    }
    return s;
}

// The counts are fixed and only names, contents and sizes are drawn: 79 files and 8 folder
// entries. Each folder entry is written before the files inside it.
void write_plugin(Random& r, const std::string& out) {
    ZipWriter zip(out);
    const std::string m = "deflate-or-store";
    zip.file("Korva.rb",
             "# frozen_string_literal: true\nrequire 'sketchup.rb'\nrequire 'extensions.rb'\n\n"
             "module Korva\n  PLUGIN_ID = 'Korva'.freeze\n"
             "  const_set(:PLUGIN_VERSION, '9.9.9') unless const_defined?(:PLUGIN_VERSION)\n\n"
             "  unless file_loaded?(__FILE__)\n"
             "    extension = SketchupExtension.new('Korva', File.join(PLUGIN_ID, 'main'))\n"
             "    extension.version = PLUGIN_VERSION\n"
             "    Sketchup.register_extension(extension, true)\n"
             "    file_loaded(__FILE__)\n  end\nend\n",
             m);
    zip.folder("Korva/");
    zip.file("Korva/release_manifest.json",
             "{\n  \"plugin_version\": \"9.9.9\",\n  \"channel\": \"stable\"\n}\n", m);
    zip.file("Korva/main.rb", ruby_text(r, 3000), m);
    // The running number keeps names apart when the same word is drawn twice in a folder, as in
    // "Korva/lib/camera_07.rb".
    const auto named = [&r](const char* folder, int i, const char* extension) {
        char name[96];
        std::snprintf(name, sizeof name, "Korva/%s/%s_%02d.%s", folder,
                      std::string(word(r)).c_str(), i, extension);
        return std::string(name);
    };
    zip.folder("Korva/lib/");
    for (int i = 0; i < 30; ++i) {
        zip.file(named("lib", i, "rb"), ruby_text(r, 1500 + r.below(11 * 1024)), m);
    }
    zip.folder("Korva/tools/");
    for (int i = 0; i < 10; ++i) {
        zip.file(named("tools", i, "rb"), ruby_text(r, 1000 + r.below(6 * 1024)), m);
    }
    zip.folder("Korva/ui/");
    for (int i = 0; i < 3; ++i) {
        std::string html = "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n";
        html += "  <link rel=\"stylesheet\" href=\"css/dialog.css\">\n</head>\n<body>\n";
        // The limit is drawn anew at each test, so a page has 20 to 59 rows and the number of
        // draws varies with it. Drawing it once before the loop would change the rest of the
        // package.
        for (int row = 0; row < 20 + static_cast<int>(r.below(40)); ++row) {
            html += "  <div class=\"" + std::string(word(r)) + "\"><label>" + std::string(word(r)) +
                    "</label><input id=\"" + std::string(word(r)) + "\"></div>\n";
        }
        html += "  <script src=\"js/dialog.js\"></script>\n</body>\n</html>\n";
        zip.file(named("ui", i, "html"), html, m);
    }
    zip.folder("Korva/ui/css/");
    for (int i = 0; i < 6; ++i) {
        zip.file(named("ui/css", i, "css"), css_text(r, 1000 + r.below(7 * 1024)), m);
    }
    zip.folder("Korva/ui/js/");
    for (int i = 0; i < 10; ++i) {
        // The first two scripts play the bundled libraries: minified, and 25 KiB or more against
        // about 2 to 10 KB for the others.
        const bool library = i < 2;
        zip.file(named("ui/js", i, library ? "min.js" : "js"),
                 js_text(r, library ? 25 * 1024 + r.below(10 * 1024) : 2000 + r.below(8 * 1024),
                         library),
                 m);
    }
    zip.folder("Korva/images/");
    for (int i = 0; i < 14; ++i) {
        zip.file(named("images", i, "png"), png(r, 600 + r.below(16 * 1024)), m);
    }
    zip.folder("Korva/fonts/");
    zip.file("Korva/fonts/interface.ttf", ttf(r, 48 * 1024), m);
    zip.file("Korva/fonts/interface.woff2", noise(r, 22 * 1024), m);
    zip.file("Korva/fonts/symbols.woff2", noise(r, 14 * 1024), m);
    zip.finish();
}

int usage() {
    std::fputs(
        "usage: korva-bench-make-package OUT.rbz [--texts N] [--folders N] [--assets N]\n"
        "                                [--asset-mib N] [--method deflate|store|zstd] [--seed "
        "N]\n"
        "       korva-bench-make-package OUT.rbz --plugin [--seed N]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    Options o;
    o.out = argv[1];
    int i = 2;
    // Recognised only directly after OUT; anywhere later it is refused like an unknown option.
    if (i < argc && std::string_view(argv[i]) == "--plugin") {
        o.plugin = true;
        ++i;
    }
    // Options come in pairs of name and value. A last name without its value stops the loop early
    // and leaves i short of argc, which the check below catches.
    for (; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const char* value = argv[i + 1];
        if (o.plugin && option != "--seed") {
            return usage();
        }
        if (option == "--texts") {
            o.texts = std::atoi(value);
        } else if (option == "--folders") {
            o.folders = std::atoi(value);
        } else if (option == "--assets") {
            o.assets = std::atoi(value);
        } else if (option == "--asset-mib") {
            o.asset_mib = std::atoi(value);
        } else if (option == "--method") {
            o.method = value;
        } else if (option == "--seed") {
            o.seed = std::strtoull(value, nullptr, 10);
        } else {
            return usage();
        }
    }
    // Without a folder the loop that writes the texts would never run and they would be left out.
    // The method must be checked here because ZipWriter::file would deflate under a misspelt name.
    if (i != argc || o.folders < 1 || o.texts < 0 || o.assets < 0 || o.asset_mib < 0 ||
        (o.method != "deflate" && o.method != "store" && o.method != "zstd")) {
        return usage();
    }

    Random r(o.seed);
    if (o.plugin) {
        write_plugin(r, o.out);
        return 0;
    }
    // Opened only once the arguments have passed, so a wrong command line leaves an existing OUT
    // untouched.
    ZipWriter zip(o.out);
    zip.file("Korva.rb",
             "# frozen_string_literal: true\nrequire 'sketchup'\nrequire 'extensions'\n"
             "module Korva\n  PLUGIN_VERSION = '9.9.9'\nend\n",
             o.method);
    zip.folder("Korva/");
    for (int f = 0; f < o.folders; ++f) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "Korva/part%02d/", f);
        zip.folder(folder);
        // The texts go round the folders, so each folder gets its share.
        for (int t = f; t < o.texts; t += o.folders) {
            // t counts across folders, so with 40 of them part01 holds numbers 1, 41, 81 and so
            // on, and no two texts share a number.
            char name[64];
            std::snprintf(name, sizeof name, "%s%s_%05d.rb", folder, std::string(word(r)).c_str(),
                          t);
            zip.file(name, ruby_text(r, 2048 + r.below(38 * 1024)), o.method);
        }
    }
    if (o.assets > 0) {
        zip.folder("Korva/assets/");
    }
    // Kept outside the loop to reuse its memory; each asset overwrites it completely.
    std::string asset;
    for (int a = 0; a < o.assets; ++a) {
        asset.resize(static_cast<std::size_t>(o.asset_mib) * 1024 * 1024);
        // Eight bytes per draw, far fewer draws than noise() needs. The size is a whole number of
        // MiB, so no tail is left unfilled.
        for (std::size_t i = 0; i + 8 <= asset.size(); i += 8) {
            const std::uint64_t v = r.next();
            std::memcpy(asset.data() + i, &v, 8);
        }
        char name[64];
        std::snprintf(name, sizeof name, "Korva/assets/texture_%d.bin", a);
        // Being Stored, the assets are passed over by the codec benchmark's inflate modes, while
        // its checksum modes do read them.
        zip.file(name, asset, "store");
    }
    zip.finish();
    return 0;
}
