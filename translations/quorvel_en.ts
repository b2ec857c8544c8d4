<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>FileDialogPicker</name>
    <message>
        <source>%1 is not a file on this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Files</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImageTypes</name>
    <message>
        <source>FITS, TIFF, PNG and JPEG images (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All images (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LaunchFiles</name>
    <message>
        <source>%1: no such file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: is a folder, not an image file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: not an image file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removes the stars from astronomical images.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Images to queue; without any, the file dialog opens.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::BackgroundBatchTray</name>
    <message>
        <source>Cancel Batch</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::BackgroundBatchWindow</name>
    <message>
        <source>The batch of a closed window is still running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::BatchProgressView</name>
    <message>
        <source>Batch progress</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::ButtonRow</name>
    <message>
        <source>Remove Stars</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::CompareView</name>
    <message>
        <source>Input and starless image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starless</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::ConsoleView</name>
    <message>
        <source>&amp;Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tool output</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::ContentView</name>
    <message>
        <source>Add Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quorvel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A batch is still running in this window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It can finish in the background, or stop now. Files already written stay.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish in Background</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Batch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep Window Open</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::FileListView</name>
    <message>
        <source>Clear All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file queued</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files queued</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::FileRowView</name>
    <message>
        <source>Remove from queue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(overwrite)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Output: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  Mask: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Success</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Progress of this file</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::OutputArea</name>
    <message>
        <source>Processing...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::OutputTabs</name>
    <message>
        <source>Console</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a file in the queue to compare it with its starless image.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The stars could not be removed from %1: the console tells why.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The stars are being removed from %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 waits for its turn in the batch.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press Remove Stars to compare %1 with its starless image.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::PreviewLoader</name>
    <message>
        <source>The input cannot be shown: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The starless image cannot be shown: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The star mask cannot be shown: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The starless image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The star mask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is %2 x %3 pixels, the input %4 x %5: they cannot be compared.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::PreviewPanel</name>
    <message>
        <source>Split</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input on the left of the line, starless image on the right (S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blink</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input and starless image in turn (Space)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Star mask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tints where star light was removed (M)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fit to window (F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1:1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Actual size (1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a file whose stars were removed to compare it with its result.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stretched data, shown as it is</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>linear data, stretched for display</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the starless image...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(reduced; reading the full image...)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::QuorvelApp</name>
    <message>
        <source>New Window</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Quorvel::StrideControl</name>
    <message>
        <source>Stride:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stride</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Must be even, 2-512</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WindowTitle</name>
    <message>
        <source>Quorvel - %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quorvel</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Quorvel - %n file(s)</source>
        <translation>
            <numerusform>Quorvel - %n file</numerusform>
            <numerusform>Quorvel - %n files</numerusform>
        </translation>
    </message>
    <message>
        <source>%1/%2 - %3%</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
