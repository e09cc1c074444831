package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/** The guide's first example, copied into an empty folder and run there as the guide says. */
class TryItOnLinuxTest {
    private static final Path GUIDE = Build.FOLDER.resolve("tests/docs/integrating.md");
    private static final Pattern SECTION =
            Pattern.compile("^## Try it on Linux\n(.*?)^## ", Pattern.DOTALL | Pattern.MULTILINE);
    private static final Pattern NOTE_LENGTH = Pattern.compile("note.opus holds (\\d+) ms");

    @Test
    void recordsAndPlaysAVoiceNoteAsWritten() throws Exception {
        String section = find(SECTION, Files.readString(GUIDE));
        try (ScratchFolder folder = new ScratchFolder()) {
            Path here = folder.resolve("");
            Files.writeString(here.resolve("VoiceNote.java"), codeBlock(section, "java"));
            // The one line that the guide asks the reader to change.
            String commands = codeBlock(section, "sh");
            assertTrue(commands.startsWith("build="), commands);
            commands = commands.replaceFirst("^build=.*", "build=\"\\$1\"");
            String output = Child.run("bash", "-euc", "cd \"$0\"\n" + commands, here.toString(),
                                         Build.FOLDER.toString())
                                    .successfulOutput();

            int noteMillis = Integer.parseInt(find(NOTE_LENGTH, output));
            assertTrue(noteMillis >= 2900 && noteMillis <= 4000, output);
            Sound spoken = Sound.read(here.resolve("speech.wav"));
            Sound heard = Sound.read(here.resolve("heard.wav"));
            double likeness = heard.likenessTo(spoken.between(0, 3), 0.5);
            assertTrue(likeness > 0.8, "the speaker's likeness to the speech: " + likeness);
        }
    }

    private static String codeBlock(String section, String language) {
        return find(Pattern.compile(
                            "^```" + language + "\n(.*?)^```", Pattern.DOTALL | Pattern.MULTILINE),
                section);
    }

    private static String find(Pattern pattern, String text) {
        Matcher match = pattern.matcher(text);
        assertTrue(match.find(), () -> "No " + pattern + " in:\n" + text);
        return match.group(1);
    }
}
