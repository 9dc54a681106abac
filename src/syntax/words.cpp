// words.cpp - the fonts a content stream selects.
#include "syntax/syntax.h"

std::vector<std::string_view> fonts_selected(std::string_view t) {
    std::vector<std::string_view> names;
    // The two tokens before the current one: the operands of a Tf.
    std::string_view before_last, last;
    for (size_t i = pdf_skip_space(t, 0); i < t.size(); i = pdf_skip_space(t, i)) {
        const size_t e = pdf_token_end(t, i);
        const std::string_view tok = t.substr(i, e - i);
        if (tok == "Tf" && before_last.size() > 1 && before_last[0] == '/') {
            const std::string_view name = before_last.substr(1);
            bool known = false;
            for (std::string_view n : names)
                known = known || n == name;
            if (!known) names.push_back(name);
        }
        before_last = last;
        last = tok;
        if (e <= i) break;
        i = e;
    }
    return names;
}
