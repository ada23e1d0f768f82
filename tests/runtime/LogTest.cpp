/*
 * Exercises the diagnostic log as a whole against a real file in a temporary folder. InitLogging
 * decides whether logging is on, from the presence of the log file at that moment. Rows from
 * ordinary threads are written at once, while rows logged inside an AudioThreadScope are queued
 * and written by a later flush, so the audio thread neither allocates nor opens the file. The
 * tests prepare the folder, load, log, and then read through contents(), which flushes first;
 * parseRows splits the text back into columns for checking.
 */
#include "runtime/DataFolder.h"
#include "runtime/Log.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Orvale::Msg::Type;

struct ParsedRow {
    std::string firstStyle;
    std::string title;
    std::string first;
    std::string typeStyle;
    std::string message;
};

// Takes one row apart; a row that is not whole (broken or interleaved) gives nothing.
std::optional<ParsedRow> parseRow(std::string_view line) {
    // Both helpers eat the line from the front and leave it untouched on failure, so their order
    // in the chain below must match the order of the markup.
    const auto take = [&line](std::string_view literal) {
        if (line.substr(0, literal.size()) != literal)
            return false;
        line.remove_prefix(literal.size());
        return true;
    };
    const auto until = [&line](std::string_view delimiter, std::string& field) {
        const auto at = line.find(delimiter);
        // npos has to be caught here, since adding the delimiter length to it would wrap around to
        // a small number.
        if (at == std::string_view::npos)
            return false;
        field = std::string(line.substr(0, at));
        line.remove_prefix(at + delimiter.size());
        return true;
    };
    ParsedRow row;
    const bool whole =
        take("<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
             "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
             "padding-right: 1em; ")
        && until("' title='", row.firstStyle) && until("'>", row.title) && until("</div><div style='", row.first)
        && until("'>", row.typeStyle) && until("</div></div>", row.message) && line.empty();
    // Escaped text holds no raw opening bracket, so one inside the message means that another row
    // was written into it. The tooltip and the column must also agree.
    if (!whole || row.title != row.first || row.message.find('<') != std::string::npos)
        return std::nullopt;
    return row;
}

// Splits the file into rows ending in "\r\n"; what follows the last one goes to rest.
std::vector<std::optional<ParsedRow>> parseRows(const std::string& text, std::string* rest = nullptr) {
    std::vector<std::optional<ParsedRow>> rows;
    std::size_t start = 0;
    // The condition stores the next line break in end, and the step skips its two characters: for
    // "ab\r\ncd" the one row is "ab" and rest becomes "cd". A broken row stays in the list as an
    // empty entry, so positions still match the file.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(parseRow(std::string_view(text).substr(start, end - start)));
    if (rest)
        *rest = text.substr(start);
    return rows;
}

// Points the data folder at a fresh temporary root; the log's start-up values are taken by each
// test, with or without "log.html".
class DiagnosticLog : public ::testing::Test {
protected:
    // The process id and the counter give each test its own root, and remove_all clears what an
    // earlier run may have left under the same name. InitLogging is not called here because the
    // test first decides whether the file exists.
    void SetUp() override {
        static int counter = 0;
        root = fs::temp_directory_path()
            / ("plumora-log-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        fs::remove_all(root);
        folder = root / "Tarnwick" / "com.orvale.plumora-lite";
        logFile = folder / "log.html";
        fs::create_directories(folder);
        Orvale::SetUserApplicationDataRoot(root);
    }

    // The order matters: rows still queued go out while the temporary root is set, then the root
    // changes and InitLogging takes the start-up values afresh, so they do not carry over to the
    // next test. The files go last.
    void TearDown() override {
        Orvale::FlushLog();
        Orvale::SetUserApplicationDataRoot({});
        Orvale::InitLogging();
        fs::remove_all(root);
    }

    void loadWithLogFile() {
        // The empty file has to be there before InitLogging looks for it.
        std::ofstream(logFile).close();
        Orvale::InitLogging();
        ASSERT_TRUE(Orvale::_LogExists);
    }

    std::string contents() {
        // Brings queued rows into the file before it is read. Binary mode keeps the "\r\n" that
        // parseRows looks for, and a missing file reads as an empty string.
        Orvale::FlushLog();
        std::ifstream in(logFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
    fs::path folder;
    fs::path logFile;
};

TEST_F(DiagnosticLog, GetLogFileIsInTheDataFolder) {
    EXPECT_EQ(Orvale::GetLogFile(), logFile);
}

TEST_F(DiagnosticLog, ErrorRowWithoutSourceShowsMillisecondsSinceLoad) {
    loadWithLogFile();
    Orvale::Error("boom", "");
    const std::string text = contents();

    const auto rows = parseRows(text);
    ASSERT_EQ(rows.size(), 1u) << text;
    ASSERT_TRUE(rows[0]);
    // The time differs from run to run, so it is read from the row and put back into the expected
    // text. The bound of 60000, one minute, tells time since load from a clock reading.
    const int elapsed = std::stoi(rows[0]->first);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 60000);
    EXPECT_EQ(text,
              "<div style='display:flex; flex-direction: row; font-size: 11px; font-family: sans-serif;'>"
              "<div style='width: 8em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
              "padding-right: 1em; opacity: 0.33; text-align: right;' title='"
                  + rows[0]->first + "'>" + rows[0]->first
                  + "</div><div style='color: rgb(255, 0, 0); font-weight: bold;'>boom</div></div>\r\n");
}

TEST_F(DiagnosticLog, RowsAppendToWhatIsThere) {
    loadWithLogFile();
    // Opening the stream empties the file, so it now holds just the 8 bytes of the header, which
    // substr(8) skips below.
    std::ofstream(logFile) << "header\r\n";
    Orvale::Log("Registered editor", Type::UI, "Track 1");
    Orvale::Log("Initialised interface", Type::UI, "");
    Orvale::Log("stats", "");
    std::string rest;
    const std::string text = contents();
    ASSERT_EQ(text.rfind("header\r\n", 0), 0u);
    const auto rows = parseRows(text.substr(8), &rest);
    EXPECT_EQ(rest, "");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->first, "Track 1");
    EXPECT_EQ(rows[0]->firstStyle, "color: rgb(0, 150, 100);");
    EXPECT_EQ(rows[1]->first, "UI");
    EXPECT_EQ(rows[2]->typeStyle, "opacity: 0.66;");
    EXPECT_EQ(rows[2]->message, "stats");
}

TEST_F(DiagnosticLog, MarkupInTextIsEscaped) {
    loadWithLogFile();
    Orvale::Log("<b>x</b>", Type::Default, "<i>");
    const std::string text = contents();
    EXPECT_NE(text.find("title='&lt;i&gt;'>&lt;i&gt;</div>"), std::string::npos) << text;
    EXPECT_NE(text.find(">&lt;b&gt;x&lt;/b&gt;</div>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<b>"), std::string::npos);
}

TEST_F(DiagnosticLog, NothingIsWrittenWhenTheFileWasMissingAtLoad) {
    Orvale::InitLogging();
    EXPECT_FALSE(Orvale::_LogExists);
    // Creating the file afterwards starts nothing.
    std::ofstream(logFile).close();
    const float silence[4] = {};
    const float* channels[] = {silence};
    // Called once directly and once inside an audio scope, as the two paths reach the file
    // differently.
    const auto logEverything = [&] {
        Orvale::Log("row", Type::Default, "");
        Orvale::Log("row", "source");
        Orvale::Error("row", "");
        Orvale::Log(Orvale::LogBufferView{1, 4, channels, false}, 0);
    };
    logEverything();
    {
        const Orvale::AudioThreadScope audio;
        logEverything();
    }
    // The file exists by now, so an empty result means that nothing was written, not that there
    // was nothing to read.
    EXPECT_EQ(contents(), "");
}

TEST_F(DiagnosticLog, AFolderNamedLikeTheLogLeavesLoggingOff) {
    fs::create_directory(logFile);
    // A directory at the log path does not count as a log file.
    Orvale::InitLogging();
    EXPECT_FALSE(Orvale::_LogExists);
    Orvale::Log("row", Type::Default, "");
    Orvale::FlushLog();
    EXPECT_TRUE(fs::is_directory(logFile));
    EXPECT_TRUE(fs::is_empty(logFile));
}

TEST_F(DiagnosticLog, ARemovedFileIsCreatedAgain) {
    loadWithLogFile();
    // _LogExists was set at load, so the removal does not turn logging off and the next row brings
    // the file back.
    fs::remove(logFile);
    Orvale::Log("after removal", Type::Default, "");
    const auto rows = parseRows(contents());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->message, "after removal");
}

TEST_F(DiagnosticLog, AMissingFolderDropsRowsAndIsNotCreated) {
    loadWithLogFile();
    fs::remove_all(root);
    Orvale::Log("dropped", Type::Default, "");
    {
        const Orvale::AudioThreadScope audio;
        Orvale::Log("dropped too", Type::Audio, "");
    }
    // The flush has to cope with the missing folder for the queued row, as the direct call did
    // above; neither may bring the folder back.
    Orvale::FlushLog();
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(DiagnosticLog, BufferSummaryWritesTwoStatsRows) {
    loadWithLogFile();
    std::vector<float> left(512), right(512);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 64.0));
    const float* channels[] = {left.data(), right.data()};
    // The right channel stays silent and has no effect: the bars show channel 1, whose sine
    // reaches 1.0 in each segment of 64 samples.
    Orvale::Log(Orvale::LogBufferView{2, 512, channels, false}, 0);

    const auto rows = parseRows(contents());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->message, "2 channels of 512 samples");
    EXPECT_EQ(rows[1]->message, "Ch. 1 &#9607;&#9607;&#9607;&#9607;&#9607;&#9607;&#9607;&#9607;");
    for (const auto& row : rows) {
        EXPECT_EQ(row->typeStyle, "opacity: 0.66;");
        EXPECT_EQ(row->firstStyle, "opacity: 0.33; text-align: right;");
    }
}

TEST_F(DiagnosticLog, AudioThreadRowsAllocateNothingAndNeverOpenTheFile) {
    loadWithLogFile();
    // Eight samples make segments of one, and 0.5 is about -6 dB, so eight bars of step 6 are
    // expected.
    std::vector<float> samples(8, 0.5f);
    const float* channels[] = {samples.data()};
    std::string message = "processing"; // short enough to live inside the string object
    {
        const Orvale::AudioThreadScope audio;
        // The count belongs to this thread, which also runs the rest of the test, so the
        // difference is what matters.
        const std::uint64_t opensBefore = Orvale::LogFileOpensOnThisThread();
        {
            plumora::test::ExpectNoAllocations guard("audio-thread log rows");
            Orvale::Log(std::move(message), Type::Audio, "");
            Orvale::Log(Orvale::LogBufferView{1, 8, channels, false}, 0);
        }
        EXPECT_EQ(Orvale::LogFileOpensOnThisThread(), opensBefore);
    }
    // contents() flushes the three queued rows, now outside the audio scope, where opening the
    // file is allowed.
    const auto rows = parseRows(contents());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->message, "processing");
    EXPECT_EQ(rows[0]->typeStyle, "color: rgb(230, 0, 0);");
    EXPECT_EQ(rows[1]->message, "1 channel of 8 samples");
    EXPECT_EQ(rows[2]->message, "Ch. 1 &#9606;&#9606;&#9606;&#9606;&#9606;&#9606;&#9606;&#9606;");
}

TEST_F(DiagnosticLog, TwoThreadsWriteWholeRowsInOrder) {
    loadWithLogFile();
    constexpr int rowsPerThread = 1000;
    constexpr int batch = 250; // well below the queue's capacity, so nothing is lost

    std::atomic<int> batchesQueued{0};
    std::atomic<int> batchesFlushed{0};
    std::atomic<bool> audioFailed{false};

    std::thread messageThread([] {
        for (int i = 0; i < rowsPerThread; ++i)
            Orvale::Log("m" + std::to_string(i), Type::UI, "");
    });

    // Queues 250 rows, announces the batch and waits until the main thread has flushed it. Four
    // such rounds keep the backlog small while the other thread writes directly.
    std::thread audioThread([&] {
        // Building the texts allocates, so it is done before the counters are read.
        std::vector<std::string> messages;
        for (int i = 0; i < rowsPerThread; ++i)
            messages.push_back("a" + std::to_string(i));
        const Orvale::AudioThreadScope audio;
        const std::uint64_t opensBefore = Orvale::LogFileOpensOnThisThread();
        const auto before = plumora::test::threadAllocationCounts();
        for (int i = 0; i < rowsPerThread; ++i) {
            Orvale::Log(std::move(messages[static_cast<std::size_t>(i)]), Type::Audio, "");
            if ((i + 1) % batch == 0) {
                const int queued = batchesQueued.fetch_add(1) + 1;
                while (batchesFlushed.load() < queued)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        // Read while messages is still alive, as freeing the vector would count too.
        const auto after = plumora::test::threadAllocationCounts();
        if (after.allocations != before.allocations || after.frees != before.frees
            || Orvale::LogFileOpensOnThisThread() != opensBefore)
            audioFailed = true;
    });

    // Counterpart of the audio thread's wait: for flushed = 0 it waits until one batch is queued,
    // flushes it, and sets batchesFlushed to 1, which releases that thread. Storing before the
    // flush would let the next batch pile up on this one.
    for (int flushed = 0; flushed < rowsPerThread / batch; ++flushed) {
        while (batchesQueued.load() <= flushed)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        Orvale::FlushLog();
        batchesFlushed.store(flushed + 1);
    }
    messageThread.join();
    audioThread.join();
    EXPECT_FALSE(audioFailed) << "the audio thread allocated or opened the log file";

    std::string rest;
    const auto rows = parseRows(contents(), &rest);
    EXPECT_EQ(rest, "");
    ASSERT_EQ(rows.size(), 2u * rowsPerThread);
    int nextMessage = 0;
    int nextAudio = 0;
    // The two threads may interleave in any way, but the numbers of each must run from 0 without a
    // gap.
    for (const auto& row : rows) {
        ASSERT_TRUE(row) << "a row was broken";
        const int index = std::stoi(row->message.substr(1));
        if (row->message[0] == 'm')
            EXPECT_EQ(index, nextMessage++);
        else
            EXPECT_EQ(index, nextAudio++);
    }
    EXPECT_EQ(nextMessage, rowsPerThread);
    EXPECT_EQ(nextAudio, rowsPerThread);
}

TEST_F(DiagnosticLog, AudioThreadScopesNest) {
    EXPECT_FALSE(Orvale::IsAudioThread());
    {
        const Orvale::AudioThreadScope outer;
        {
            const Orvale::AudioThreadScope inner;
            EXPECT_TRUE(Orvale::IsAudioThread());
        }
        // The end of the inner scope has to restore the outer state, not clear it.
        EXPECT_TRUE(Orvale::IsAudioThread());
    }
    EXPECT_FALSE(Orvale::IsAudioThread());
}

} // namespace

namespace {

// Rows from both paths (written at once, and queued by an audio thread) past the limit: the file
// ends within it in one row saying that logging stopped; emptied, it takes rows again.
TEST_F(DiagnosticLog, TheFileIsKeptWithinItsLimitAndSaysWhenLoggingStopped) {
    loadWithLogFile();
    const std::string message(400, 'x');
    // The message texts alone pass the limit: for 4 MiB, 4194304 / 400 = 10485, plus 100 makes
    // 10585 rows, and the markup around each adds more.
    const std::size_t rowsPastTheLimit = Orvale::LogSizeLimit / message.size() + 100;
    for (std::size_t i = 0; i < rowsPastTheLimit; ++i) {
        if (i % 2 == 0) {
            Orvale::Log(message, Type::Stats, "");
        } else {
            const Orvale::AudioThreadScope audio;
            Orvale::LogText(message, Type::Stats);
        }
        // Of the 256 rows between two flushes, every second one is queued, 128 in all, so none is
        // lost to a full queue.
        if (i % 256 == 0) Orvale::FlushLog();  // the queue holds 512 rows
    }
    const std::string text = contents();
    EXPECT_LE(text.size(), Orvale::LogSizeLimit);
    std::string rest;
    const auto rows = parseRows(text, &rest);
    EXPECT_TRUE(rest.empty());
    ASSERT_GT(rows.size(), 2u);
    // Stops before the last row, which is the notice and is checked on its own.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        ASSERT_TRUE(rows[i]) << i;
        EXPECT_EQ(rows[i]->message, message) << i;
    }
    ASSERT_TRUE(rows.back());
    EXPECT_EQ(rows.back()->message, "Logging stopped: the log reached its limit of 4 MiB");

    Orvale::Log("dropped", Type::Error, "");
    // A further row leaves the file as it was, so the notice is not repeated either.
    EXPECT_EQ(contents(), text);
    fs::resize_file(logFile, 0);
    Orvale::Log("after emptying", Type::Error, "");
    const auto after = parseRows(contents());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]->message, "after emptying");
}

} // namespace
