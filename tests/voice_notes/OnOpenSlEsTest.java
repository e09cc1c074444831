package com.talvoryn.test;

import java.util.List;

class OnOpenSlEsTest extends VoiceNotes {
    static {
        System.setProperty("talvoryn.sdk", "19");
    }

    @Override
    List<String> expectedSetUp() {
        return List.of("Engine.CreateAudioRecorder rate=16000 buffers=2",
                "Recorder.SetConfiguration androidRecordingPreset=4",
                "Engine.CreateAudioPlayer rate=48000 buffers=2",
                "Player.SetConfiguration androidPlaybackStreamType=0");
    }
}
