import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shownChannels, channelSettingRows } from '../../../webapp/www/js/channel_settings_text.js';

const UNUSED = -134217728;

test('the channels a measurement shows come from its channel parameters, unused ones left out', () => {
  const params = [{ name: 'click_channel', kind: 'channel' }, { name: 'start_channel', kind: 'optionalChannel' },
    { name: 'binwidth', kind: 'time' }, { name: 'channels', kind: 'channels' }];
  const cases = [
    [{ click_channel: 1, start_channel: 2, binwidth: 1000 }, [1, 2]],
    [{ click_channel: 1, start_channel: UNUSED, binwidth: 3 }, [1]],
    [{ click_channel: 3, channels: [1, 3, -2] }, [3, 1, -2]],
    [{ binwidth: 5 }, []],
  ];
  for (const [values, expected] of cases) assert.deepEqual(shownChannels(params, values, UNUSED), expected);
});

test('each shown channel is one header row with its settings and units', () => {
  const dicts = [{ channelNumber: 2, testSignal: false, triggerLevel: 0.5, deadtime: 2250, inputDelay: 2500,
    eventDivider: 1, name: 'laser', virtual: false }];
  assert.deepEqual(channelSettingRows([2, 7], dicts), [
    ['channel 2', 'name laser; rising edge; trigger level 0.5 V; dead time 2250 ps; delay 2500 ps; divider 1; test signal off'],
    ['channel 7', 'unknown'],
  ]);
});
