package com.talvoryn.test;

import java.util.Locale;

/** Reports from Java the rows that bench.h describes. */
public final class Bench {
    private Bench() {}

    /**
     * @param floor what the figure is set against; 0 for a count that has to be 0
     * @param limit the highest ratio that meets the target; 0 for a row that only informs
     */
    public static void report(String what, double figure, double floor, String unit, double limit) {
        System.out.printf(
                Locale.ROOT, "row\t%s\t%f\t%f\t%s\t%f%n", what, figure, floor, unit, limit);
    }
}
