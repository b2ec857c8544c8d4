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
