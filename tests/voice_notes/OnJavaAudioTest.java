package com.talvoryn.test;

import java.util.List;

class OnJavaAudioTest extends VoiceNotes {
    static {
        System.setProperty("talvoryn.sdk", "8");
    }

    @Override
    List<String> expectedSetUp() {
        return List.of("AudioRecord.new source=0 rate=16000 bytes=1280",
                "AudioTrack.new stream=0 rate=48000 bytes=5760 mode=1");
    }
}
