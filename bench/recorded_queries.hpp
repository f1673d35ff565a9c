// Property queries as a benchmark records them: the six PropsSI arguments, one query a line in a text
// file (tab-separated, values to 17 digits), so that another program can replay or compare them.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

using PropsSIFn = double (*)(const char*, const char*, double, const char*, double, const char*);

// Holds its own copies of the strings, so a recorded query outlives the pointers that the PropsSI
// caller passed.
struct Query {
    std::string output, name1;
    double value1 = 0.0;
    std::string name2;
    double value2 = 0.0;
    std::string fluid;

    double on(PropsSIFn props) const {
        return props(output.c_str(), name1.c_str(), value1, name2.c_str(), value2, fluid.c_str());
    }
    // For display only: values are cut to 10 digits and the text to 255 characters, so different
    // queries can look alike.
    std::string text() const {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%s(%s=%.10g, %s=%.10g) of %s", output.c_str(), name1.c_str(), value1,
                      name2.c_str(), value2, fluid.c_str());
        return buffer;
    }
    // Field by field, with values compared exactly: 300 and 300.0000000001 are two queries.
    // Equality uses the same fields, so sorting puts duplicates side by side.
    bool operator<(const Query& o) const {
        return std::tie(output, name1, value1, name2, value2, fluid) <
               std::tie(o.output, o.name1, o.value1, o.name2, o.value2, o.fluid);
    }
    bool operator==(const Query& o) const {
        return std::tie(output, name1, value1, name2, value2, fluid) ==
               std::tie(o.output, o.name1, o.value1, o.name2, o.value2, o.fluid);
    }
};

// Seventeen significant digits bring a double back unchanged: 0.1 is written as
// 0.10000000000000001. Fields are not escaped, so names must hold no tab or line break.
inline void write_queries(const std::string& file, const std::vector<Query>& queries, bool append = false) {
    std::FILE* f = std::fopen(file.c_str(), append ? "a" : "w");
    if (f == nullptr) throw std::runtime_error("cannot write " + file);
    for (const Query& q : queries)
        std::fprintf(f, "%s\t%s\t%.17g\t%s\t%.17g\t%s\n", q.output.c_str(), q.name1.c_str(), q.value1, q.name2.c_str(),
                     q.value2, q.fluid.c_str());
    std::fclose(f);
}

inline std::vector<Query> read_queries(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::vector<Query> queries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Query q;
        std::string v1, v2;
        // A line with too few fields, a blank one included, is skipped without an error. The last
        // getline has no tab delimiter and takes the rest of the line as the fluid.
        if (std::getline(fields, q.output, '\t') && std::getline(fields, q.name1, '\t') && std::getline(fields, v1, '\t') &&
            std::getline(fields, q.name2, '\t') && std::getline(fields, v2, '\t') && std::getline(fields, q.fluid)) {
            // Throws when the field does not start with a number, which ends the whole read.
            q.value1 = std::stod(v1);
            q.value2 = std::stod(v2);
            queries.push_back(q);
        }
    }
    return queries;
}

}  // namespace bench
