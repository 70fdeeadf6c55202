// The status-bar clock: hours and minutes plus short weekday, day and month, in Russian, in the
// time zone the assistant lives in.

export const CLOCK_ZONE = 'Asia/Novosibirsk';
export const CLOCK_PERIOD_MS = 15000;

const timeFormat = new Intl.DateTimeFormat('ru-RU', { timeZone: CLOCK_ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const dateFormat = new Intl.DateTimeFormat('ru-RU', { timeZone: CLOCK_ZONE, weekday: 'short', day: 'numeric', month: 'short' });

export function clockParts(date) {
  return { time: timeFormat.format(date), date: dateFormat.format(date) };
}
