// The instrument's byte rules in their plainest form, for checking the Transcript against: each block
// takes a copy of the current line, walks its bytes one by one and writes the copy back. Header only and
// free of Qt, so that fuzz targets and benchmark programs built outside the project can use it too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ReferenceTranscript
{
public:
    void append(const char *data, std::ptrdiff_t size)
    {
        std::string line = m_lines.empty() ? std::string() : m_lines.back();
        for (std::ptrdiff_t i = 0; i < size; ++i) {
            switch (data[i]) {
            case 0x02: // STX: the line starts over with a space
                line.assign(1, ' ');
                break;
            case 0x04: // EOT
            case 0x14: // DC4
                line += ' ';
                break;
            case 0x0A: // LF: the line is done, an empty one follows
                writeBack(line);
                m_lines.emplace_back();
                line.clear();
                break;
            default:
                line += data[i];
                break;
            }
        }
        if (!line.empty())
            writeBack(line);
    }

    const std::vector<std::string> &lines() const { return m_lines; }

    // The lines as a saved file holds them: each followed by CR LF.
    std::string savedFile() const
    {
        std::string file;
        for (const std::string &line : m_lines)
            file += line + "\r\n";
        return file;
    }

private:
    void writeBack(const std::string &line)
    {
        if (m_lines.empty())
            m_lines.push_back(line);
        else
            m_lines.back() = line;
    }

    std::vector<std::string> m_lines;
};
