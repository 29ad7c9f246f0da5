/*
 * Turns statement text into a ParsedStatement in two passes: the constructor splits the whole text
 * into tokens, then parse() walks them. Accept calls move on only when the current token matches,
 * and expect calls throw when it doesn't. One position into the token list is the only moving
 * state. Every error is thrown as StoreError quoting the full text and the 1-based character
 * offset of the token at that position.
 */
#include "StatementParser.h"

#include "store/StoreError.h"

#include <vector>

namespace advrestore {

namespace {

// One lexical unit; at is the character index where it starts, and it is what error messages
// report.
struct Token
{
    enum class Type { Word, Quoted, Symbol, End };
    Type type = Type::End;
    QString text;
    qsizetype at = 0;
};

class Parser
{
public:
    explicit Parser(const QString& text) : m_text(text) { tokenize(); }

    // The grammar is read in a fixed order: verb, FROM with a quoted path, an optional WHERE, then
    // ORDER BY for selections only, and finally the End token must be current.
    ParsedStatement parse()
    {
        ParsedStatement statement;
        if (acceptKeyword("SELECT")) {
            if (acceptSymbol("*")) {
                statement.kind = ParsedStatement::Kind::Select;
            } else if (acceptKeyword("DISTINCT")) {
                statement.kind = ParsedStatement::Kind::SelectDistinct;
                statement.distinctField = expectWord("a field name after DISTINCT");
            } else {
                fail("expected * or DISTINCT after SELECT");
            }
        } else if (acceptKeyword("DELETE")) {
            statement.kind = ParsedStatement::Kind::Delete;
        } else {
            fail("expected SELECT or DELETE");
        }
        if (!acceptKeyword("FROM"))
            fail("expected FROM");
        statement.path = expectQuoted("a table path in double quotes after FROM");
        // A path written as "" tokenizes as an empty quoted text and is refused here.
        if (statement.path.isEmpty())
            fail("the table path is empty");
        if (acceptKeyword("WHERE")) {
            ParsedStatement::Where where;
            where.field = expectWord("a field name after WHERE");
            where.op = expectOperator();
            where.value = expectQuoted("a value in double quotes");
            statement.where = where;
        }
        // For DELETE the ORDER keyword is not consumed, so it falls through to the end check and
        // is reported as unexpected.
        if (statement.selects() && acceptKeyword("ORDER")) {
            if (!acceptKeyword("BY"))
                fail("expected BY after ORDER");
            do {
                // Comma-separated fields: ORDER BY FTime,FNumber gives two entries, and a trailing
                // comma fails on the next expectWord.
                statement.orderBy << expectWord("a field name in ORDER BY");
            } while (acceptSymbol(","));
        }
        // Any leftover token, such as a second WHERE clause, stops the parse.
        if (current().type != Token::Type::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(current().text));
        return statement;
    }

private:
    [[noreturn]] void fail(const QString& what) const
    {
        // The position is 1-based: in SELECT x the x token starts at index 7, so the message says
        // position 8.
        throw StoreError(
            QStringLiteral("Invalid statement \"%1\": %2 at position %3").arg(m_text, what).arg(current().at + 1));
    }
    [[noreturn]] void fail(const char* what) const { fail(QString::fromUtf8(what)); }

    // Scans left to right; white space only separates, and every other character starts a quoted
    // text, a word or a symbol. An End token at the text's length always closes the list, so the
    // parser always has a last token to stand on.
    void tokenize()
    {
        qsizetype i = 0;
        while (i < m_text.size()) {
            const QChar c = m_text[i];
            if (c.isSpace()) {
                ++i;
            } else if (c == u'"') {
                Token token{Token::Type::Quoted, {}, i};
                ++i;
                bool closed = false;
                while (i < m_text.size()) {
                    if (m_text[i] == u'"') {
                        // A doubled quote inside a quoted text stands for one quote, so "a""b"
                        // reads as a"b, the reverse of Statements::quoted.
                        if (i + 1 < m_text.size() && m_text[i + 1] == u'"') {
                            token.text += u'"';
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    token.text += m_text[i++];
                }
                // The unfinished token is pushed and made current before failing, so the error
                // points at the opening quote.
                if (!closed) {
                    m_tokens.push_back(token);
                    m_position = m_tokens.size() - 1;
                    fail("unterminated double quote");
                }
                m_tokens.push_back(token);
            } else if (c.isLetter() || c == u'_') {
                Token token{Token::Type::Word, {}, i};
                while (i < m_text.size() && (m_text[i].isLetterOrNumber() || m_text[i] == u'_'))
                    token.text += m_text[i++];
                m_tokens.push_back(token);
            } else if (c == u'<' || c == u'>') {
                Token token{Token::Type::Symbol, QString(c), i};
                ++i;
                // The two-character operators <=, >= and <> become one token; >< stays two tokens.
                if (i < m_text.size() && (m_text[i] == u'=' || (c == u'<' && m_text[i] == u'>')))
                    token.text += m_text[i++];
                m_tokens.push_back(token);
            } else if (c == u'=' || c == u',' || c == u'*') {
                m_tokens.push_back(Token{Token::Type::Symbol, QString(c), i});
                ++i;
            } else {
                m_tokens.push_back(Token{Token::Type::Symbol, QString(c), i});
                m_position = m_tokens.size() - 1;
                fail(QStringLiteral("unexpected \"%1\"").arg(c));
            }
        }
        m_tokens.push_back(Token{Token::Type::End, QStringLiteral("end"), m_text.size()});
    }

    const Token& current() const
    {
        // Clamping the position keeps any read at or past the last token on that token; m_end
        // answers only while the list is still empty.
        return m_tokens.empty() ? m_end : m_tokens[std::min(m_position, m_tokens.size() - 1)];
    }

    bool acceptKeyword(const char* keyword)
    {
        const Token& token = current();
        // Keywords compare without case, so select and Select both match, but only Word tokens
        // qualify, so a quoted "SELECT" does not.
        if (token.type == Token::Type::Word && token.text.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0) {
            ++m_position;
            return true;
        }
        return false;
    }

    bool acceptSymbol(const char* symbol)
    {
        const Token& token = current();
        // Symbols compare as whole tokens, so "<" does not match a "<=" token.
        if (token.type == Token::Type::Symbol && token.text == QLatin1String(symbol)) {
            ++m_position;
            return true;
        }
        return false;
    }

    QString expectWord(const char* what)
    {
        const Token& token = current();
        if (token.type != Token::Type::Word)
            fail(QStringLiteral("expected %1").arg(QString::fromUtf8(what)));
        ++m_position;
        return token.text;
    }

    QString expectQuoted(const char* what)
    {
        const Token& token = current();
        if (token.type != Token::Type::Quoted)
            fail(QStringLiteral("expected %1").arg(QString::fromUtf8(what)));
        ++m_position;
        return token.text;
    }

    CompareOp expectOperator()
    {
        static const std::pair<const char*, CompareOp> operators[] = {
            {"=", CompareOp::Equal},      {"<>", CompareOp::NotEqual}, {"<", CompareOp::Less},
            {"<=", CompareOp::LessEqual}, {">", CompareOp::Greater},   {">=", CompareOp::GreaterEqual}};
        // Since every operator is one whole token, the order of this table does not decide between
        // < and <=.
        for (const auto& [symbol, op] : operators) {
            if (acceptSymbol(symbol))
                return op;
        }
        fail("expected one of = <> < <= > >=");
    }

    QString m_text;
    std::vector<Token> m_tokens;
    std::size_t m_position = 0;
    Token m_end;
};

} // namespace

ParsedStatement parseStatement(const QString& text)
{
    return Parser(text).parse();
}

} // namespace advrestore
