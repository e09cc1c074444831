package com.talvoryn.test;

import com.talvoryn.protocol.VoipOptions;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.StringJoiner;
import java.util.function.BiFunction;

/** Reaches methods and fields by name, so that tests can be tables and can cross a pipe. */
public final class Reflection {
    private Reflection() {}

    /** An object that passes every call of the interface to the handler. */
    public static <T> T spy(Class<T> type, BiFunction<Method, Object[], Object> handler) {
        return type.cast(Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type},
                (self, method,
                        values) -> handler.apply(method, values == null ? new Object[0] : values)));
    }

    /** Calls a public static method, with arguments given as texts. */
    public static Object call(Class<?> owner, String name, List<String> arguments)
            throws ReflectiveOperationException {
        for (Method method : owner.getMethods()) {
            if (method.getName().equals(name) && method.getParameterCount() == arguments.size()) {
                Object[] values = new Object[arguments.size()];
                Arrays.setAll(values, i -> parse(method.getParameterTypes()[i], arguments.get(i)));
                return method.invoke(null, values);
            }
        }
        throw new NoSuchMethodException(name + arguments);
    }

    /** Options from settings such as "aec.algorithm=speex agc"; the second is an empty group. */
    public static VoipOptions options(String settings) throws ReflectiveOperationException {
        VoipOptions options = new VoipOptions();
        for (String setting : settings.isEmpty() ? new String[0] : settings.split(" +")) {
            String[] parts = setting.split("[.=]", 3);
            Field group = VoipOptions.class.getField(parts[0]);
            if (group.get(options) == null) {
                group.set(options, group.getType().getConstructor().newInstance());
            }
            if (parts.length > 1) {
                Field option = group.getType().getField(parts[1]);
                option.set(group.get(options), parse(option.getType(), parts[2]));
            }
        }
        return options;
    }

    /**
     * An array as a list, and an object of the library as "name=value" for each field it has set.
     */
    public static String describe(Object value) {
        if (value == null || value instanceof Enum
                || !value.getClass().getName().startsWith("com.talvoryn")) {
            String listed = Arrays.deepToString(new Object[] {value});
            return listed.substring(1, listed.length() - 1);
        }
        StringJoiner text = new StringJoiner(" ");
        for (Field field : value.getClass().getFields()) {
            try {
                if (field.get(value) != null) {
                    text.add(field.getName() + "=" + field.get(value));
                }
            } catch (IllegalAccessException e) {
                throw new AssertionError(e);
            }
        }
        return text.toString();
    }

    private static Object parse(Class<?> type, String text) {
        if (type == int.class || type == Integer.class) {
            return Integer.valueOf(text);
        } else if (type == Short.class) {
            return Short.valueOf(text);
        } else if (type == boolean.class || type == Boolean.class) {
            return Boolean.valueOf(text);
        }
        return type == Path.class ? Path.of(text) : text;
    }
}
